#include "tools/apedemux/file_stream.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <filesystem>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tools/apedemux/platform.h"

namespace {

constexpr const char* kNeedsSeekable = "needs a seekable file, not ";

#if !defined(_WIN32)
// What a file that is neither a folder nor a regular file is, for the refusal.
std::string Kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe or FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

// Opens |path| without blocking (a FIFO with no writer would wait forever in
// a plain open), and keeps it only when it is a regular file. A path of any
// length opens.
std::FILE* OpenRegular(const std::string& path, std::string* error) {
  const int fd = OpenAnyLength(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    // A socket refuses to be opened ("No such device or address"): say what
    // the name is instead.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      *error = kNeedsSeekable + Kind(st.st_mode);
    } else {
      *error = std::strerror(why);
    }
    return nullptr;
  }
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "is a directory";
  } else if (!S_ISREG(st.st_mode)) {
    why = kNeedsSeekable + Kind(st.st_mode);
  } else {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) why = std::strerror(errno);
  }
  std::FILE* file = why.empty() ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    if (why.empty()) why = std::strerror(errno);
    ::close(fd);
    *error = why;
  }
  return file;
}
#else
// What an opened file that is not a regular file is, for the refusal.
std::string Kind(unsigned short mode) {
  if ((mode & S_IFMT) == S_IFCHR) return "a character device";
  if ((mode & S_IFMT) == S_IFIFO) return "a pipe or FIFO";
  return "a special file";
}

// Wide and in the extended-length form, so that any name and any length
// opens; the UTF-8 path crosses through OpenablePath. msvcrt's stat refuses
// a path holding '?', as every extended-length path does: the platform's own
// look instead. A device (NUL, CON) has no entry that it finds: what the
// opened handle is tells.
std::FILE* OpenRegular(const std::string& path, std::string* error) {
  const std::filesystem::path native = OpenablePath(path);
  NodeFacts facts;
  std::string why;
  const bool found = PlatformFolders().Examine(path, true, &facts, &why);
  if (found && facts.type == NodeType::kFolder) {
    *error = "is a directory";
    return nullptr;
  }
  std::FILE* file = _wfopen(native.c_str(), L"rb");
  if (file == nullptr) {
    // The name's own reason first ("No such file or directory"), where the
    // open's would be less plain ("Invalid argument" for a '*').
    *error = !found ? why : std::string(std::strerror(errno));
    return nullptr;
  }
  struct _stat64 st {};
  if (_fstat64(_fileno(file), &st) != 0) {
    *error = std::strerror(errno);
  } else if ((st.st_mode & S_IFMT) != S_IFREG) {
    *error = kNeedsSeekable + Kind(st.st_mode);
  } else {
    return file;
  }
  std::fclose(file);
  return nullptr;
}
#endif

}  // namespace

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    *error = std::string(kNeedsSeekable) + "standard input";
    return nullptr;
  }
  std::FILE* file = OpenRegular(path, error);
  if (file == nullptr) return nullptr;
  return Adopt(file, error);
}

std::unique_ptr<FileStream> FileStream::Adopt(std::FILE* file, std::string* error) {
  std::unique_ptr<FileStream> stream(new FileStream(file));
  if (!stream->SeekTo(0, SEEK_END)) {
    *error = "cannot find the end of the file";
    return nullptr;
  }
  const int64_t end = stream->Tell();
  if (end < 0 || !stream->SeekTo(0, SEEK_SET)) {
    *error = "cannot find the end of the file";
    return nullptr;
  }
  stream->size_ = static_cast<uint64_t>(end);
  return stream;
}

FileStream::~FileStream() { std::fclose(file_); }

HostStream StreamView::Block() {
  HostStream block{};
  block.handle = this;
  block.read = &StreamView::ReadCallback;
  block.seek = &StreamView::SeekCallback;
  return block;
}

bool FileStream::SeekTo(int64_t offset, int whence) {
#if defined(_WIN32)
  return _fseeki64(file_, offset, whence) == 0;
#else
  return fseeko(file_, static_cast<off_t>(offset), whence) == 0;
#endif
}

int64_t FileStream::Tell() {
#if defined(_WIN32)
  return _ftelli64(file_);
#else
  return ftello(file_);
#endif
}

void FileStream::Fail(uint64_t offset, int error) {
  if (!fault_) fault_ = ReadFault{offset, error != 0 ? error : EIO};
}

size_t FileStream::Read(uint64_t position, void* out, size_t n) {
  errno = 0;
  const size_t got = std::fread(out, 1, n, file_);
  if (got < n && std::ferror(file_)) {
    Fail(position + got, errno);
    std::clearerr(file_);
  }
  return got;
}

size_t FileStream::ReadAt(uint64_t offset, void* out, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  if (!SeekTo(static_cast<int64_t>(offset), SEEK_SET)) {
    Fail(offset, errno);
    return 0;
  }
  return Read(offset, out, n);
}

int32_t APE_CALL StreamView::ReadCallback(void* handle, void* buffer, uint32_t size) {
  FileStream* self = static_cast<StreamView*>(handle)->file_;
  // A host never stores more than a signed 32-bit count. Nor does it ask for
  // more than the file still holds: the module asks for a whole frame, whose
  // size in the old layout is an upper bound past the end of the file, and
  // the packet buffer holds no more than the file. (Windows' ReadFile refuses
  // the whole read when the destination is shorter than the count.)
  size_t wanted = size > INT32_MAX ? static_cast<size_t>(INT32_MAX) : size;
  const int64_t position = self->Tell();
  if (position < 0) {
    self->Fail(0, errno);
    return 0;
  }
  const uint64_t left = static_cast<uint64_t>(position) < self->size_ ? self->size_ - position : 0;
  if (wanted > left) wanted = static_cast<size_t>(left);
  if (wanted == 0) return 0;
  return static_cast<int32_t>(self->Read(static_cast<uint64_t>(position), buffer, wanted));
}

int32_t APE_CALL StreamView::SeekCallback(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
  const StreamView* view = static_cast<StreamView*>(handle);
  FileStream* self = view->file_;
  const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32 | offsetLow;
  if (origin == SeekFromCurrent) return self->SeekTo(static_cast<int64_t>(bits), SEEK_CUR) ? 0 : -1;
  const uint64_t target = bits + view->base_;
  if (target < bits || target > static_cast<uint64_t>(INT64_MAX)) return -1;
  return self->SeekTo(static_cast<int64_t>(target), SEEK_SET) ? 0 : -1;
}
