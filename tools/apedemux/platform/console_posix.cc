#include "tools/apedemux/platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {}
bool TextLinesEndInCrlf() { return false; }

bool WriteToConsole(int /*stream*/, const std::string& /*utf8*/) { return false; }
bool StreamIsConsole(int /*stream*/) { return false; }

bool ConsoleIsOurOwn() { return false; }

void WaitForKey() { std::fgetc(stdin); }

// Where SIGPIPE is ignored (a parent may set it so), the write fails instead.
bool IsClosedPipe(int error) { return error == EPIPE; }
