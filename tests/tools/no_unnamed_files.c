/* Loaded first into the tool (LD_PRELOAD) by the tests of a system that
 * makes no unnamed file: open with O_TMPFILE fails with EOPNOTSUPP, as on a
 * file system without them; every other open is the system's own. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

static int Refused(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

static int OpenAt(int dir, const char* path, int flags, va_list rest) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || Refused(flags)) mode = va_arg(rest, mode_t);
  if (Refused(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return (int)syscall(SYS_openat, dir, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenAt(AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenAt(AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

int openat(int dir, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenAt(dir, path, flags, rest);
  va_end(rest);
  return fd;
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenAt(dir, path, flags, rest);
  va_end(rest);
  return fd;
}
