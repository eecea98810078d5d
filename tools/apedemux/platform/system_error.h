// Why a call to the system failed, as the system numbers it: the one form in
// which this layer gives a failure. No call of the layer answers in words; a
// caller that shows the failure asks SystemErrorText for the system's own.
// The platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_SYSTEM_ERROR_H
#define TOOLS_APEDEMUX_PLATFORM_SYSTEM_ERROR_H

#include <cstdint>
#include <string>

// An errno value (the C runtime's on Windows) or, where that is 0, a code of
// Windows' own (GetLastError) that the system words itself: one the C
// runtime has no errno value for, or the failure of a call that has no errno
// at all (MoveFileExW).
struct SystemError {
  int errnoValue = 0;
  uint32_t windowsCode = 0;
  bool operator==(const SystemError& o) const { return errnoValue == o.errnoValue && windowsCode == o.windowsCode; }
  bool operator!=(const SystemError& o) const { return !(*this == o); }
};

inline SystemError ErrnoError(int errnoValue) { return SystemError{errnoValue, 0}; }

// The system's words for |error|: strerror's for an errno value ("No such
// file or directory", "Permission denied"); on Windows the system's message
// for its own code, without its full stop and line end, or "error 1234"
// where the system has none.
std::string SystemErrorText(const SystemError& error);

#endif  // TOOLS_APEDEMUX_PLATFORM_SYSTEM_ERROR_H
