#include "tools/apedemux/platform/terminal_width.h"

#include <windows.h>

#include <cstdlib>

// A console's lines wrap at its buffer's width, which may be wider than its
// window.
unsigned TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.dwSize.X > 0) {
    return static_cast<unsigned>(info.dwSize.X);
  }
  const char* columns = std::getenv("COLUMNS");
  char* end = nullptr;
  const unsigned long named = columns != nullptr ? std::strtoul(columns, &end, 10) : 0;
  return named > 0 && named <= 0xFFFF && *end == '\0' ? static_cast<unsigned>(named) : 80;
}
