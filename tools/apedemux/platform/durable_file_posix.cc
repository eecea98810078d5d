/*
 * Replaces and reads files through POSIX calls. A replacement streams the producer's pieces into a
 * file beside the target, and its order matters: were the rename to come before the fsync, a power
 * cut could leave the name on a file whose data never reached the disk. A failure up to and
 * including the rename unlinks the new file and leaves the target alone.
 */
#include "tools/apedemux/platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

bool WriteAll(int fd, const char* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    // write may take less than it is given: if it takes 4 of 10 bytes, |done| is 4 and the next
    // call offers the other 6.
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder to sync after the rename: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReplaceDurably(const std::string& path, const std::function<bool(const ByteSink&)>& produce,
                    SystemError* error, const std::function<void(DurableStep)>& atStep) {
  const std::string fresh = path + ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = ErrnoError(errno);
    return false;
  }
  int failed = 0;
  const ByteSink sink = [&](const char* bytes, size_t n) {
    if (WriteAll(fd, bytes, n)) return true;
    // Kept at once, since |produce| may make other calls that change errno before it returns.
    failed = errno;
    return false;
  };
  if (!produce(sink) || ::fsync(fd) != 0) {
    *error = ErrnoError(failed != 0 ? failed : errno);
    ::close(fd);
    ::unlink(fresh.c_str());
    return false;
  }
  ::close(fd);
  if (atStep) atStep(DurableStep::kWritten);
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    *error = ErrnoError(errno);
    ::unlink(fresh.c_str());
    return false;
  }
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  if (atStep) atStep(DurableStep::kRenamed);
  return true;
}

bool ReadFileInPieces(const std::string& path, const ByteSink& piece, SystemError* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = ErrnoError(errno);
    return false;
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = ErrnoError(errno);
      ::close(fd);
      return false;
    }
    // A |piece| that returns false ends the reading early, which still counts as success.
    if (n == 0 || !piece(chunk, static_cast<size_t>(n))) break;
  }
  ::close(fd);
  return true;
}

std::optional<int64_t> ModifiedNanoseconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void StopThisProcess() { ::raise(SIGSTOP); }
