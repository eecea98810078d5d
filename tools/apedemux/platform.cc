#include "tools/apedemux/platform.h"

#include <cstdio>

#if defined(_WIN32)
// The narrow forms of a path on Windows are in the ANSI code page; UTF-8
// crosses through the u8 forms.
std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::u8path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.u8string(); }
#else
std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }
#endif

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
