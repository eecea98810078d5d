#include "tools/apedemux/platform/new_file.h"

#include <cerrno>
#include <system_error>

#include "tools/apedemux/platform/new_file_calls.h"

FileOutcome FailedWithErrno(int error) {
  FileOutcome outcome;
  outcome.nameTaken = error == EEXIST;
  outcome.error = ErrnoError(error);
  return outcome;
}

// A file's write is not cut by a signal the tool catches: the run stops
// between files.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const long n = new_file_calls::Write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

FileOutcome WriteNewFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  const int fd = new_file_calls::OpenNew(path);
  if (fd < 0) return FailedWithErrno(errno);
  int error = WriteAll(fd, data, size);
  // A file system may report a failed write only when the file is closed.
  if (new_file_calls::Close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return FailedWithErrno(error);
  }
  FileOutcome outcome;
  outcome.done = true;
  return outcome;
}
