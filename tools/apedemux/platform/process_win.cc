/*
 * Answers the process questions from Win32 calls, with no descriptor count to give.
 */
#include "tools/apedemux/platform/process.h"

#include <windows.h>

#include <cerrno>

unsigned UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    // Each round clears the lowest set bit: 1011 becomes 1010, 1000, then 0, so n is 3.
    for (; process != 0; process &= process - 1) ++n;
  }
  return n > 0 ? n : 1;
}

std::optional<unsigned> FreeDescriptors() { return std::nullopt; }

bool OutOfDescriptors(const SystemError& error) {
  return error.errnoValue == EMFILE || error.errnoValue == ENFILE || error.windowsCode == ERROR_TOO_MANY_OPEN_FILES;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }
