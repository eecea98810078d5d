/*
 * Asks the terminal first, then COLUMNS, and settles for 80.
 */
#include "tools/apedemux/platform/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

unsigned TerminalWidth() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  char* end = nullptr;
  const unsigned long named = columns != nullptr ? std::strtoul(columns, &end, 10) : 0;
  // The order matters: end is still null when COLUMNS is unset, and named > 0 stops the test
  // before it is read. "120x" and "70000" both give 80.
  return named > 0 && named <= 0xFFFF && *end == '\0' ? static_cast<unsigned>(named) : 80;
}
