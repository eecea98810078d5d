// Windows' error codes as this layer gives them (SystemError), for its
// Windows sources alone (*_win.cc). The platform layer uses only the
// standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_WINDOWS_ERROR_H
#define TOOLS_APEDEMUX_PLATFORM_WINDOWS_ERROR_H

#include "tools/apedemux/platform/system_error.h"

// The errno value that the C runtime gives |code| (a GetLastError value),
// for the codes it knows; 0 for the rest.
int ErrnoOfWindowsCode(unsigned long code);

// |code| as a SystemError: its errno value where the C runtime has one, so
// that it reads as on Linux ("No such file or directory", "Permission
// denied"), else the code itself, which the system words.
SystemError WindowsError(unsigned long code);

#endif  // TOOLS_APEDEMUX_PLATFORM_WINDOWS_ERROR_H
