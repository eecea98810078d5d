#include "tools/apedemux/platform/any_length_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int OpenAnyLength(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  // Folder by folder: each name is short, whatever the path's length. The
  // folders on the way need only the right to pass through them.
  int at = path[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
  if (at == -1) return -1;
  size_t from = 0;
  for (;;) {
    while (from < path.size() && path[from] == '/') ++from;
    const size_t end = path.find('/', from);
    const bool last = end == std::string::npos || path.find_first_not_of('/', end) == std::string::npos;
    const std::string name = path.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const int next = ::openat(at, name.c_str(), last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (at != AT_FDCWD) ::close(at);
    if (next < 0 || last) {
      errno = error;
      return next;
    }
    at = next;
    from = end;
  }
}
