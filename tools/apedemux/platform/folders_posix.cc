#include "tools/apedemux/platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tools/apedemux/platform/any_length_open.h"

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
  return f;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A folder by its handle. Released, it keeps what opens it again: the folder
// it was opened from and its name (or the path it was opened by), and its
// device and inode, which the folder opened again must have.
class PosixFolder : public OpenFolder {
 public:
  PosixFolder(int fd, PosixFolder* parent, std::string name) : fd_(fd), parent_(parent), name_(std::move(name)) {
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }
  ~PosixFolder() override { Release(); }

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

  std::unique_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* why) override {
    const int fd = Handle(why);
    if (fd < 0) return nullptr;
    const int child = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (child < 0) {
      *why = ErrnoError(errno);
      return nullptr;
    }
    return std::make_unique<PosixFolder>(child, this, name);
  }

  void Release() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // The folder's handle, opened again if it was released.
  int Handle(SystemError* why) {
    if (fd_ >= 0) return fd_;
    int fd;
    if (parent_ == nullptr) {
      fd = OpenAnyLength(name_, kFolderFlags);
    } else {
      const int at = parent_->Handle(why);
      if (at < 0) return -1;
      fd = ::openat(at, name_.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
      *why = ErrnoError(errno);
      return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
      // Moved or replaced while the walk was inside it: the folder walked
      // is no longer there.
      *why = ErrnoError(ENOENT);
      ::close(fd);
      return -1;
    }
    fd_ = fd;
    return fd_;
  }

  int fd_;
  PosixFolder* parent_;  // outlives this folder: the walk holds it
  std::string name_;     // in |parent_|, or the whole path without one
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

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

  std::unique_ptr<OpenFolder> Open(const std::string& path, SystemError* why) override {
    const int fd = OpenAnyLength(path, kFolderFlags);
    if (fd < 0) {
      *why = ErrnoError(errno);
      return nullptr;
    }
    return std::make_unique<PosixFolder>(fd, nullptr, path);
  }
};

}  // namespace

FolderSystem& PlatformFolders() {
  static PosixFolders folders;
  return folders;
}
