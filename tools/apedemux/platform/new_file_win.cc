#include "tools/apedemux/platform/new_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "tools/apedemux/platform/new_file_calls.h"

namespace new_file_calls {

int OpenNew(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long Write(int fd, const uint8_t* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
int Close(int fd) { return _close(fd); }

}  // namespace new_file_calls

// Windows makes no unnamed file that can be given a name later.
FileOutcome WriteNamedWhenWhole(const std::filesystem::path&, const uint8_t*, size_t) {
  FileOutcome outcome;
  outcome.unnamedRefused = true;
  return outcome;
}

// MoveFileExW's failure is a code of Windows' own, which the system words
// whether or not the C runtime knows it.
FileOutcome MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  FileOutcome outcome;
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
    outcome.done = true;
    return outcome;
  }
  const DWORD error = GetLastError();
  outcome.nameTaken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
  outcome.error = SystemError{0, static_cast<uint32_t>(error)};
  return outcome;
}
