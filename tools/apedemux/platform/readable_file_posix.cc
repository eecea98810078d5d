#include "tools/apedemux/platform/readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/apedemux/platform/any_length_open.h"
#include "tools/apedemux/platform/guarded_mapping.h"
#include "tools/apedemux/platform/opened_file.h"
#include "tools/apedemux/platform/read_fault_seam.h"

namespace {

// A regular file read with pread(2): no read moves the file's offset.
class PosixFile : public ReadableFile {
 public:
  PosixFile(int fd, uint64_t size, int64_t modifiedNs, NodeIdentity identity)
      : fd_(fd), size_(size), modifiedNs_(modifiedNs), identity_(identity) {}
  ~PosixFile() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  std::optional<int64_t> modifiedNs() const override { return modifiedNs_; }
  NodeIdentity identity() const override { return identity_; }

  size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) override {
    return ReadThroughFaults(fd_, offset, n, error, [&](size_t want) { return SystemReadAt(offset, out, want, error); });
  }

  // A fault of the read-fault seam among the bytes ends the view before it,
  // and SettleMapped reports it, as ReadThroughFaults does for a read.
  const uint8_t* MapAt(uint64_t offset, size_t n, size_t* mapped) override {
    *mapped = 0;
    if (offset >= size_) return nullptr;
    view_ = View{};
    view_.at = offset;
    view_.length = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    const std::optional<InjectedReadFault> fault = InjectedReadFaultOf(fd_);
    if (fault && fault->at >= offset && fault->at - offset < view_.length) {
      view_.length = static_cast<size_t>(fault->at - offset);
      view_.injected = fault->error;
    }
    view_.lead = static_cast<size_t>(offset % PageBytes());
    if (view_.length == 0 || !mapping_.Map(fd_, offset - view_.lead, view_.lead + view_.length)) return nullptr;
    *mapped = view_.length;
    return mapping_.bytes() + view_.lead;
  }

  // A lost page the file still holds is the disk's failure; one past the
  // file's end now is the file cut shorter, whose new end ends the bytes.
  size_t SettleMapped(int* error) override {
    *error = view_.injected;
    size_t got = view_.length;
    const size_t lost = mapping_.FirstLost();
    if (lost < view_.lead + view_.length) {
      got = lost > view_.lead ? lost - view_.lead : 0;
      struct stat st {};
      const uint64_t now = fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
      if (now > view_.at + got) {
        *error = EIO;
      } else {
        got = static_cast<size_t>(now > view_.at ? now - view_.at : 0);
        *error = 0;
      }
    }
    mapping_.Unmap();
    return got;
  }

 private:
  size_t SystemReadAt(uint64_t offset, void* out, size_t n, int* error) {
    *error = 0;
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, static_cast<uint8_t*>(out) + got, n - got, static_cast<off_t>(offset + got));
      if (r > 0) {
        got += static_cast<size_t>(r);
        continue;
      }
      if (r == 0) break;
      if (errno == EINTR) continue;
      // Opened without blocking: a file system that honours that for a
      // regular file (none of Linux's own does) is made to block after all.
      if (errno == EAGAIN && !blocking_) {
        const int flags = fcntl(fd_, F_GETFL);
        blocking_ = flags >= 0 && fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
        if (blocking_) continue;
        errno = EAGAIN;
      }
      *error = errno;
      break;
    }
    return got;
  }

  int fd_;
  uint64_t size_;
  int64_t modifiedNs_;
  NodeIdentity identity_;
  bool blocking_ = false;
  // The last MapAt's bytes: |length| from byte |at|, mapped from |lead|
  // bytes before it (the start of its page); |injected|, the seam's error
  // where its fault ended them.
  struct View {
    uint64_t at = 0;
    size_t length = 0;
    size_t lead = 0;
    int injected = 0;
  };
  View view_;
  GuardedMapping mapping_;
};

// What a file that is neither a folder nor a regular file is.
SpecialFile SpecialOf(mode_t mode) {
  if (S_ISFIFO(mode)) return SpecialFile::kPipe;
  if (S_ISSOCK(mode)) return SpecialFile::kSocket;
  if (S_ISCHR(mode)) return SpecialFile::kCharacterDevice;
  if (S_ISBLK(mode)) return SpecialFile::kBlockDevice;
  return SpecialFile::kOther;
}

}  // namespace

namespace opened_file {

std::unique_ptr<ReadableFile> Adopt(int fd, const NodeIdentity& seen, OpenRefusal* refusal) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *refusal = SystemRefusal(ErrnoError(errno));
  } else if (seen.known && (static_cast<uint64_t>(st.st_dev) != seen.volume ||
                            static_cast<uint64_t>(st.st_ino) != seen.index)) {
    *refusal = ChangedRefusal(RefusalKind::kReplaced);
  } else if (S_ISDIR(st.st_mode)) {
    *refusal = FolderRefusal();
  } else if (!S_ISREG(st.st_mode)) {
    *refusal = NotSeekableRefusal(SpecialOf(st.st_mode));
  } else {
    const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const NodeIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true,
                                static_cast<uint32_t>(st.st_nlink)};
    return std::make_unique<PosixFile>(fd, static_cast<uint64_t>(st.st_size), modified, identity);
  }
  ::close(fd);
  return nullptr;
}

OpenRefusal UnopenedRefusal(int error, bool looked, unsigned mode) {
  if (looked && !S_ISREG(mode) && !S_ISDIR(mode)) return NotSeekableRefusal(SpecialOf(mode));
  return SystemRefusal(ErrnoError(error));
}

}  // namespace opened_file

// Opened without blocking (a FIFO with no writer would wait forever in a
// plain open), and kept only when it is a regular file, whose reads do not
// heed the flag: no call to clear it.
std::unique_ptr<ReadableFile> OpenRegularFile(const std::string& path, OpenRefusal* refusal) {
  const int fd = OpenAnyLength(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    struct stat st {};
    const bool looked = stat(path.c_str(), &st) == 0;
    *refusal = opened_file::UnopenedRefusal(why, looked, st.st_mode);
    return nullptr;
  }
  return opened_file::Adopt(fd, NodeIdentity{}, refusal);
}
