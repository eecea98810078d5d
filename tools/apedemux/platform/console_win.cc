#include "tools/apedemux/platform/console.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/apedemux/platform/wide_text.h"

namespace {

HANDLE StandardHandle(int stream) { return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
bool TextLinesEndInCrlf() { return true; }

bool StreamIsConsole(int stream) {
  // Asked once per stream: whether it is a console does not change.
  static const bool outputIsConsole = IsConsole(StandardHandle(1));
  static const bool errorIsConsole = IsConsole(StandardHandle(2));
  return stream == 2 ? errorIsConsole : outputIsConsole;
}

bool WriteToConsole(int stream, const std::string& utf8) {
  if (!StreamIsConsole(stream)) return false;
  HANDLE handle = StandardHandle(stream);
  const std::wstring wide = WideFromUtf8(utf8);
  size_t done = 0;
  while (done < wide.size()) {
    // A console takes a bounded count of characters per call.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  return true;
}

bool ConsoleIsOurOwn() {
  const char* test = std::getenv("APEDEMUX_TEST_OWN_CONSOLE");
  if (test != nullptr && std::strcmp(test, "1") == 0) return true;
  if (!IsConsole(GetStdHandle(STD_INPUT_HANDLE)) || !IsConsole(StandardHandle(1))) return false;
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) == 0) {
    char key;
    DWORD got = 0;
    ReadFile(input, &key, 1, &got, nullptr);
    return;
  }
  // Keys pressed while the tool ran are not the answer; Ctrl-C comes as a
  // key, not a signal.
  FlushConsoleInputBuffer(input);
  SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputW(input, &record, 1, &got) != 0 && got == 1) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  SetConsoleMode(input, mode);
}

// The C runtime reports a write to a pipe whose reader has gone as EPIPE or,
// for a pipe already closed, EINVAL; under Wine, a write of many bytes that
// the reader's end cuts short comes back as EBADF.
bool IsClosedPipe(int error) {
  return error == EPIPE ||
         ((error == EINVAL || error == EBADF) && GetFileType(StandardHandle(1)) == FILE_TYPE_PIPE);
}
