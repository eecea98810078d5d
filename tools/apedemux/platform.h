// The little the tool needs of its platform.
#ifndef TOOLS_APEDEMUX_PLATFORM_H
#define TOOLS_APEDEMUX_PLATFORM_H

#include <filesystem>
#include <string>

// Every path inside the tool is UTF-8 text. These two are the only crossings
// between that text and the platform's own paths (wide on Windows), so that
// any file name opens and prints as it was typed.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// Whether standard error is a terminal (progress lines go there only then).
bool StandardErrorIsTerminal();
// Standard output writes bytes as they are: "\n", never "\r\n".
void SetBinaryStandardOutput();

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// From the first call on, an interrupt (Ctrl-C, SIGINT) no longer ends the
// process: it makes Interrupted() true, and the command ends its work, says
// what it did and exits with kInterruptedExit.
void CatchInterrupt();
bool Interrupted();
constexpr int kInterruptedExit = 130;

#endif  // TOOLS_APEDEMUX_PLATFORM_H
