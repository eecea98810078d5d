// open(2) of a path of any length, for this layer's POSIX sources alone
// (*_posix.cc). The platform layer uses only the standard library and the
// system.
#ifndef TOOLS_APEDEMUX_PLATFORM_ANY_LENGTH_OPEN_H
#define TOOLS_APEDEMUX_PLATFORM_ANY_LENGTH_OPEN_H

#include <string>

// open(2) of |path| with |flags| (O_CLOEXEC added), whatever its length: a
// path the system refuses as too long (past PATH_MAX) is opened folder by
// folder, each relative to the one before. -1 with errno set on failure.
int OpenAnyLength(const std::string& path, int flags);

#endif  // TOOLS_APEDEMUX_PLATFORM_ANY_LENGTH_OPEN_H
