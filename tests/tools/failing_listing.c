/* Loaded first into the tool (LD_PRELOAD) by the tests of a disk that fails
 * part-way through a listing: readdir in a folder named "failing-disk"
 * gives its first name, then fails with EIO, as a bad block read would;
 * every other folder is listed as the system lists it. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* The listing of the failing folder under way, and how many names it gave.
 * The tool lists one folder at a time. */
static DIR* listing;
static int given;

static int InFailingFolder(DIR* dir) {
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd(dir));
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  const char* slash = strrchr(path, '/');
  return strcmp(slash != NULL ? slash + 1 : path, "failing-disk") == 0;
}

/* |name| as readdir gave it, or the failure that stands for it. */
static int Fails(DIR* dir, const char* name) {
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !InFailingFolder(dir)) return 0;
  if (dir != listing) {
    listing = dir;
    given = 0;
  }
  if (given++ == 0) return 0;
  errno = EIO;
  return 1;
}

struct dirent* readdir(DIR* dir) {
  static struct dirent* (*real)(DIR*);
  if (real == NULL) real = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
  struct dirent* e = real(dir);
  return e == NULL || !Fails(dir, e->d_name) ? e : NULL;
}

struct dirent64* readdir64(DIR* dir) {
  static struct dirent64* (*real)(DIR*);
  if (real == NULL) real = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
  struct dirent64* e = real(dir);
  return e == NULL || !Fails(dir, e->d_name) ? e : NULL;
}

int closedir(DIR* dir) {
  static int (*real)(DIR*);
  if (real == NULL) real = (int (*)(DIR*))dlsym(RTLD_NEXT, "closedir");
  if (dir == listing) listing = NULL;
  return real(dir);
}
