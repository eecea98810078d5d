// A lock that one run holds on a file for as long as it lives, and that the
// system gives up when the holder ends in any way (a crash, SIGKILL), so a
// killed run never blocks the next. The platform layer uses only the
// standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_FILE_LOCK_H
#define TOOLS_APEDEMUX_PLATFORM_FILE_LOCK_H

#include <memory>
#include <string>

#include "tools/apedemux/platform/system_error.h"

class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Takes the lock file |path| (UTF-8), made when it is not there and left
// in place afterwards: flock(2) on Linux, a handle opened without sharing on
// Windows. Never waits: null when another process holds it (|*held| true)
// or the file cannot be opened (|*error|).
std::unique_ptr<FileLock> TryLockFile(const std::string& path, bool* held, SystemError* error);

#endif  // TOOLS_APEDEMUX_PLATFORM_FILE_LOCK_H
