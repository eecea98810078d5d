/*
 * Takes an flock on a descriptor of its own and ties it to an object whose destructor closes that
 * descriptor, which gives up the lock.
 */
#include "tools/apedemux/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

class FlockLock : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<FileLock> TryLockFile(const std::string& path, bool* held, SystemError* error) {
  *held = false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoError(errno);
    return nullptr;
  }
  // Only an interrupted call is tried again; EWOULDBLOCK means another open of the file has it.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    *held = errno == EWOULDBLOCK;
    *error = ErrnoError(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FlockLock>(fd);
}
