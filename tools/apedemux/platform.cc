#include "tools/apedemux/platform.h"

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
#else
#include <unistd.h>

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {}
#endif
