#include "tools/apedemux/platform/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "tools/apedemux/platform/new_file_calls.h"

namespace new_file_calls {

int OpenNew(const std::filesystem::path& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long Write(int fd, const uint8_t* data, size_t size) { return static_cast<long>(write(fd, data, size)); }
int Close(int fd) { return close(fd); }

}  // namespace new_file_calls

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
