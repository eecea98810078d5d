// The little the tool needs of its platform.
#ifndef TOOLS_APEDEMUX_PLATFORM_H
#define TOOLS_APEDEMUX_PLATFORM_H

// Whether standard error is a terminal (progress lines go there only then).
bool StandardErrorIsTerminal();
// Standard output writes bytes as they are: "\n", never "\r\n".
void SetBinaryStandardOutput();

#endif  // TOOLS_APEDEMUX_PLATFORM_H
