#include "tools/apedemux/platform/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/apedemux/platform/new_file_calls.h"

namespace new_file_calls {

int OpenNew(const std::filesystem::path& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long Write(int fd, const uint8_t* data, size_t size) { return static_cast<long>(write(fd, data, size)); }
int Close(int fd) { return close(fd); }

}  // namespace new_file_calls

namespace {

// Gives the unnamed file |fd| the name |path|, never replacing a file: with
// AT_EMPTY_PATH where the process may (CAP_DAC_READ_SEARCH), else through
// its /proc link; 0, or errno.
int NameUnnamed(int fd, const std::filesystem::path& path) {
  if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return errno;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The errors of a file system, or a kernel, that makes no unnamed file.
bool UnnamedRefused(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

FileOutcome WriteNamedWhenWhole(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FileOutcome outcome;
#if defined(O_TMPFILE)
  const int fd = open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    outcome = FailedWithErrno(errno);
    outcome.unnamedRefused = UnnamedRefused(errno);
    return outcome;
  }
  if (const int error = WriteAll(fd, data, size)) {
    close(fd);
    return FailedWithErrno(error);
  }
  const int error = NameUnnamed(fd, path);
  // A file system may report a failed write only when the file is closed:
  // the name then goes again, a file this run wrote.
  const bool closed = close(fd) == 0;
  if (error != 0 || !closed) {
    const int failure = error != 0 ? error : errno;
    if (error == 0) unlink(path.c_str());
    outcome = FailedWithErrno(failure);
    outcome.written = error != 0;
    return outcome;
  }
  outcome.done = true;
#else
  (void)path, (void)data, (void)size;
  outcome.unnamedRefused = true;
#endif
  return outcome;
}

FileOutcome MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    FileOutcome outcome;
    outcome.done = true;
    return outcome;
  }
  // EINVAL: a file system that cannot rename without replacing.
  if (errno != EINVAL && errno != ENOSYS) return FailedWithErrno(errno);
#endif
  // A hard link is made only where the name is free.
  if (link(from.c_str(), to.c_str()) != 0) return FailedWithErrno(errno);
  if (unlink(from.c_str()) != 0) return FailedWithErrno(errno);
  FileOutcome outcome;
  outcome.done = true;
  return outcome;
}
