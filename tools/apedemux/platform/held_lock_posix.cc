#include "tools/apedemux/platform/held_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/apedemux/platform/test_seam.h"

namespace {

// A descriptor of the file |path|, made when there is none (|created|); -1
// with errno set.
int OpenLockFile(const std::filesystem::path& path, bool* created) {
  for (;;) {
    const int made = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    *created = made >= 0;
    if (made >= 0 || errno != EEXIST) return made;
    const int there = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // A holder removed it just now: make it anew.
    if (there >= 0 || errno != ENOENT) return there;
  }
}

// Whether |fd| is still the file named |path|: a holder that ended removes
// the file after this run opened it, and its lock locks nothing.
bool StillNamed(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

HeldLock::~HeldLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

LockTaking HeldLock::Take(const std::filesystem::path& path) {
  LockTaking taking;
  for (bool first = true;; first = false) {
    const int fd = OpenLockFile(path, &taking.created);
    if (fd < 0) {
      taking.error = ErrnoError(errno);
      return taking;
    }
    // Between the first open and its lock, a test may change the folder as
    // another program would at that moment.
    if (first) WaitForTest("APEDEMUX_TEST_BEFORE_LOCK");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      taking.held = error == EWOULDBLOCK;
      if (!taking.held) taking.error = ErrnoError(error);
      return taking;
    }
    if (StillNamed(fd, path)) {
      path_ = path;
      handle_ = fd;
      taking.taken = true;
      return taking;
    }
    close(fd);
  }
}

bool HeldLock::Write(const std::string& text, SystemError* error) {
  const int fd = static_cast<int>(handle_);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    *error = ErrnoError(errno);
    return false;
  }
  return true;
}

void HeldLock::RemoveAndRelease() {
  if (handle_ < 0) return;
  unlink(path_.c_str());
  close(static_cast<int>(handle_));
  handle_ = -1;
}
