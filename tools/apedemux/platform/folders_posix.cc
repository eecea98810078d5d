#include "tools/apedemux/platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>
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

// A folder's handle, closed when the last of those using it lets go: the
// walk releases a folder while a check may still be opening a file through
// it.
struct Descriptor {
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() { ::close(fd); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};
using HeldDescriptor = std::shared_ptr<const Descriptor>;

// A folder by its handle. Released, it keeps what opens it again: the folder
// it was opened from and its name (or the path it was opened by), and its
// device and inode, which the folder opened again must have. A folder keeps
// the one above it, so that the walk's files can be opened from their
// folders during the walk and after it.
//
// The walk's thread alone lists, examines, enters, releases and leaves a
// folder and opens its children; the checks' threads only open files in it
// (OpenFile), which reads its handle and those above it, each a
// HeldDescriptor taken under its folder's lock, and changes nothing.
class PosixFolder : public OpenFolder, public std::enable_shared_from_this<PosixFolder> {
 public:
  PosixFolder(int fd, std::shared_ptr<PosixFolder> parent, std::string name)
      : parent_(std::move(parent)), name_(std::move(name)) {
    Hold(fd);
    struct stat st {};
    if (fstat(fd, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }
  ~PosixFolder() override {
    Release();
    DropAbove(std::move(parent_));
  }

  // The listing tells each entry's type (and the file's inode) where the
  // file system gives them, so that Examine need not look at each entry.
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
    listed_.clear();
    listingTrusted_.reset();
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) break;
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type != DT_UNKNOWN) listed_.emplace(name, Listed{e->d_type, e->d_ino});
      names->push_back(std::move(name));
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

  // An entry itself as the listing told it: a folder or a link by its type
  // alone; a file by its type and its inode, once the first file of the
  // folder looked at showed the listing's inodes to be the files' own (a
  // file system that numbers its listing apart, as some in user space do,
  // has each file looked at). Anything else is looked at.
  bool Examine(const std::string& name, bool followLink, NodeFacts* facts, SystemError* why) override {
    const auto it = followLink ? listed_.end() : listed_.find(name);
    if (it != listed_.end()) {
      const Listed listed = it->second;
      if (listed.type == DT_DIR || listed.type == DT_LNK) {
        *facts = NodeFacts{};
        facts->type = listed.type == DT_DIR ? NodeType::kFolder : NodeType::kLink;
        return true;
      }
      if (listed.type == DT_REG && listingTrusted_.value_or(false)) {
        *facts = NodeFacts{};
        facts->type = NodeType::kFile;
        facts->identity = {static_cast<uint64_t>(filesDevice_), static_cast<uint64_t>(listed.inode), true};
        return true;
      }
    }
    const int fd = Handle(why);
    if (fd < 0) return false;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      *why = ErrnoError(errno);
      return false;
    }
    *facts = FactsOf(st);
    if (it != listed_.end() && it->second.type == DT_REG && !listingTrusted_ && S_ISREG(st.st_mode)) {
      listingTrusted_ = st.st_ino == it->second.inode;
      filesDevice_ = st.st_dev;
    }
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
    const HeldDescriptor held = HeldHandle();
    const int at = held != nullptr ? held->fd : Reopen(refusal);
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
    if (held == nullptr) ::close(at);
    return file;
  }

  void Release() override {
    HeldDescriptor gone;
    const std::lock_guard<std::mutex> guard(heldLock_);
    gone.swap(held_);
  }

  void Leave() override {
    const HeldDescriptor mine = HeldHandle();
    if (mine != nullptr && parent_ != nullptr && parent_->HeldHandle() == nullptr) {
      const int up = ::openat(mine->fd, "..", kFolderFlags);
      OpenRefusal moved;
      if (up >= 0 && parent_->Holds(up, &moved)) {
        parent_->Hold(up);
      } else if (up >= 0) {
        ::close(up);
      }
    }
    Release();
    std::unordered_map<std::string, Listed>().swap(listed_);
  }

 private:
  template <typename Folder>
  friend void DropAbove(std::shared_ptr<Folder> up);

  // What the listing told of an entry.
  struct Listed {
    unsigned char type;
    ino_t inode;
  };

  // The folder's handle for the walk's thread (which alone releases it),
  // opened again if it was released.
  int Handle(SystemError* why) {
    if (const HeldDescriptor held = HeldHandle()) return held->fd;
    OpenRefusal refusal;
    const int fd = Reopen(&refusal);
    if (fd < 0) {
      *why = refusal.error;
      return -1;
    }
    Hold(fd);
    return fd;
  }

  HeldDescriptor HeldHandle() const {
    const std::lock_guard<std::mutex> guard(heldLock_);
    return held_;
  }

  // Keeps |fd| as the folder's handle.
  void Hold(int fd) {
    HeldDescriptor held = std::make_shared<const Descriptor>(fd);
    const std::lock_guard<std::mutex> guard(heldLock_);
    held_.swap(held);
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

  mutable std::mutex heldLock_;
  HeldDescriptor held_;  // null while released
  std::shared_ptr<PosixFolder> parent_;  // null for a folder opened by its path
  std::string name_;                     // in |parent_|, or the whole path without one
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // The walk's alone: the listing's types, and whether its inodes are
  // the files' (unknown until a file was looked at), on |filesDevice_|.
  std::unordered_map<std::string, Listed> listed_;
  std::optional<bool> listingTrusted_;
  dev_t filesDevice_ = 0;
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
  HeldDescriptor handle;
  for (; held != nullptr && (handle = held->HeldHandle()) == nullptr; held = held->parent_.get()) way.push_back(held);
  int at = handle != nullptr ? handle->fd : -1;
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
