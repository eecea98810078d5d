#include "tools/apedemux/platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define APEDEMUX_HAS_OPENAT2 1
#endif

#include "tools/apedemux/platform/any_length_open.h"
#include "tools/apedemux/platform/opened_file.h"
#include "tools/apedemux/platform/folder_chain.h"

namespace {

NodeFacts FactsOf(const struct stat& st) {
  NodeFacts f;
  if (S_ISDIR(st.st_mode)) {
    f.type = NodeType::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    f.type = NodeType::kLink;
  } else {
    f.type = S_ISREG(st.st_mode) ? NodeType::kFile : NodeType::kOther;
    f.bytes = static_cast<uint64_t>(st.st_size);
  }
  f.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  return f;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Why the folder |name| in |at| did not open as one the walk found, with
// errno |error|: a link or a file stands there now (ELOOP, ENOTDIR), or the
// system's reason.
OpenRefusal StepRefusal(int at, const std::string& name, int error) {
  struct stat st {};
  if ((error == ELOOP || error == ENOTDIR) && fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return ChangedRefusal(S_ISLNK(st.st_mode) ? RefusalKind::kLinkOnTheWay : RefusalKind::kReplaced,
                          ErrnoError(error));
  }
  return SystemRefusal(ErrnoError(error));
}

// The longest path below a folder that one openat2 call resolves: below
// PATH_MAX with room to spare.
constexpr size_t kBeneathBytes = 4000;
// Whether the kernel has openat2 (Linux 5.6 on); a seccomp filter may
// refuse it too (ENOSYS, EPERM).
std::atomic<bool> beneathWorks{true};

// The folder |path| below |at| (names parted by '/'), no link resolved on
// the way nor at its end; -1 with errno.
int OpenBeneath(int at, const std::string& path) {
#ifdef APEDEMUX_HAS_OPENAT2
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)) beneathWorks = false;
  return static_cast<int>(fd);
#else
  (void)at;
  (void)path;
  beneathWorks = false;
  errno = ENOSYS;
  return -1;
#endif
}

// A folder by its handle. Released, it keeps what opens it again: the folder
// it was opened from and its name (or the path it was opened by), and its
// device and inode, which the folder opened again must have. A folder keeps
// the one above it, so that the walk's files can be opened from their
// folders after the walk.
class PosixFolder : public OpenFolder, public std::enable_shared_from_this<PosixFolder> {
 public:
  PosixFolder(int fd, std::shared_ptr<PosixFolder> parent, std::string name)
      : fd_(fd), parent_(std::move(parent)), name_(std::move(name)) {
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }
  ~PosixFolder() override {
    Release();
    DropAbove(std::move(parent_));
  }

  bool List(std::vector<std::string>* names, SystemError* why) override {
    const int fd = Handle(why);
    if (fd < 0) return false;
    const int copy = ::dup(fd);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
      *why = ErrnoError(errno);
      if (copy >= 0) ::close(copy);
      return false;
    }
    rewinddir(dir);
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) break;
      const std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) *why = ErrnoError(error);
    return error == 0;
  }

  bool Enter(SystemError* why) override {
    const int fd = Handle(why);
    struct stat st {};
    // Any name in a folder is reached through its search right, "." too.
    if (fd >= 0 && fstatat(fd, ".", &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (fd >= 0) *why = ErrnoError(errno);
    return false;
  }

  bool Examine(const std::string& name, bool followLink, NodeFacts* facts, SystemError* why) override {
    const int fd = Handle(why);
    if (fd < 0) return false;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      *why = ErrnoError(errno);
      return false;
    }
    *facts = FactsOf(st);
    return true;
  }

  std::shared_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* why) override {
    const int fd = Handle(why);
    if (fd < 0) return nullptr;
    const int child = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (child < 0) {
      *why = ErrnoError(errno);
      return nullptr;
    }
    return std::make_shared<PosixFolder>(child, shared_from_this(), name);
  }

  // Through the folder's handle, or one opened anew for this file alone.
  std::unique_ptr<ReadableFile> OpenFile(const std::string& name, const NodeIdentity& seen, bool followLink,
                                         OpenRefusal* refusal) override {
    const int at = fd_ >= 0 ? fd_ : Reopen(refusal);
    if (at < 0) return nullptr;
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    std::unique_ptr<ReadableFile> file;
    if (fd >= 0) {
      file = opened_file::Adopt(fd, seen, refusal);
    } else {
      const int error = errno;
      struct stat st {};
      const bool looked = fstatat(at, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
      *refusal = looked && S_ISLNK(st.st_mode) ? ChangedRefusal(RefusalKind::kLinkOnTheWay, ErrnoError(error))
                                               : opened_file::UnopenedRefusal(error, looked, st.st_mode);
    }
    if (at != fd_) ::close(at);
    return file;
  }

  void Release() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void Leave() override {
    if (fd_ >= 0 && parent_ != nullptr && parent_->fd_ < 0) {
      const int up = ::openat(fd_, "..", kFolderFlags);
      OpenRefusal moved;
      if (up >= 0 && parent_->Holds(up, &moved)) {
        parent_->fd_ = up;
      } else if (up >= 0) {
        ::close(up);
      }
    }
    Release();
  }

 private:
  template <typename Folder>
  friend void DropAbove(std::shared_ptr<Folder> up);

  // The folder's handle, opened again if it was released.
  int Handle(SystemError* why) {
    if (fd_ >= 0) return fd_;
    OpenRefusal refusal;
    fd_ = Reopen(&refusal);
    if (fd_ < 0) *why = refusal.error;
    return fd_;
  }

  // Whether |fd| is this folder as it was opened; when not, |refusal| says
  // so (ENOENT: the folder walked is no longer there).
  bool Holds(int fd, OpenRefusal* refusal) const {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      *refusal = SystemRefusal(ErrnoError(errno));
      return false;
    }
    if (st.st_dev == device_ && st.st_ino == inode_) return true;
    *refusal = ChangedRefusal(RefusalKind::kReplaced, ErrnoError(ENOENT));
    return false;
  }

  int Reopen(OpenRefusal* refusal) const;

  int fd_;
  std::shared_ptr<PosixFolder> parent_;  // null for a folder opened by its path
  std::string name_;                     // in |parent_|, or the whole path without one
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// A new handle of this released folder: from the nearest folder above it
// that holds its handle (or by the path of the topmost), down through the
// folders between, none of them a link and each the one opened before
// (openat2 takes many at once, and the last of them is checked; without it
// each is opened and checked in turn). At most two handles of the way are
// open at once, and none is left open but the one returned: no depth, nor
// a limit of open files, stops it. The folders' names and identities are
// only read, so that threads may do this at once once the walk is done.
int PosixFolder::Reopen(OpenRefusal* refusal) const {
  std::vector<const PosixFolder*> way;  // from this folder up, the next to open last
  const PosixFolder* held = this;
  for (; held != nullptr && held->fd_ < 0; held = held->parent_.get()) way.push_back(held);
  int at = held != nullptr ? held->fd_ : -1;
  bool owned = false;
  if (held == nullptr) {
    const PosixFolder* top = way.back();
    way.pop_back();
    at = OpenAnyLength(top->name_, kFolderFlags);
    if (at < 0) {
      *refusal = SystemRefusal(ErrnoError(errno));
      return -1;
    }
    owned = true;
    if (!top->Holds(at, refusal)) {
      ::close(at);
      return -1;
    }
  }
  while (!way.empty()) {
    size_t taken = 1;
    int next = -1;
    if (way.size() > 1 && beneathWorks.load(std::memory_order_relaxed)) {
      std::string path = way.back()->name_;
      for (; taken < way.size(); ++taken) {
        const std::string& name = way[way.size() - 1 - taken]->name_;
        if (path.size() + 1 + name.size() >= kBeneathBytes) break;
        path += '/';
        path += name;
      }
      // Where it fails, the folders are opened one by one, which tells what
      // stands in the way.
      if (taken > 1) next = OpenBeneath(at, path);
      if (next < 0) taken = 1;
    }
    if (next < 0) next = ::openat(at, way.back()->name_.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0) *refusal = StepRefusal(at, way.back()->name_, errno);
    const bool walked = next >= 0 && way[way.size() - taken]->Holds(next, refusal);
    if (owned) ::close(at);
    if (!walked) {
      if (next >= 0) ::close(next);
      return -1;
    }
    at = next;
    owned = true;
    way.resize(way.size() - taken);
  }
  return at;
}

class PosixFolders : public FolderSystem {
 public:
  bool Examine(const std::string& path, bool followLink, NodeFacts* facts, SystemError* why) override {
    // The path is examined from its folder's handle, whatever its length.
    const size_t cut = path.find_last_of('/');
    std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty()) {  // "tree/": the folder itself
      folder = path;
      name = ".";
    }
    const int fd = OpenAnyLength(folder, O_PATH | O_DIRECTORY);
    struct stat st {};
    if (fd < 0 || fstatat(fd, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      *why = ErrnoError(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fd);
    *facts = FactsOf(st);
    return true;
  }

  std::shared_ptr<OpenFolder> Open(const std::string& path, SystemError* why) override {
    const int fd = OpenAnyLength(path, kFolderFlags);
    if (fd < 0) {
      *why = ErrnoError(errno);
      return nullptr;
    }
    return std::make_shared<PosixFolder>(fd, nullptr, path);
  }
};

}  // namespace

FolderSystem& PlatformFolders() {
  static PosixFolders folders;
  return folders;
}
