#include "tools/apedemux/file_stream.h"

#include <cerrno>

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, std::string* error) {
  if (path == "-") {
    *error = "needs a seekable file, not standard input";
    return nullptr;
  }
  std::unique_ptr<ReadableFile> file = OpenRegularFile(path, error);
  if (file == nullptr) return nullptr;
  return Adopt(std::move(file));
}

std::unique_ptr<FileStream> FileStream::Adopt(std::unique_ptr<ReadableFile> file) {
  return std::unique_ptr<FileStream>(new FileStream(std::move(file)));
}

HostStream StreamView::Block() {
  HostStream block{};
  block.handle = this;
  block.read = &StreamView::ReadCallback;
  block.seek = &StreamView::SeekCallback;
  return block;
}

size_t FileStream::Read(uint64_t offset, void* out, size_t n) {
  int error = 0;
  const size_t got = file_->ReadAt(offset, out, n, &error);
  if (error != 0 && !fault_) fault_ = ReadFault{offset + got, error};
  return got;
}

size_t FileStream::ReadAt(uint64_t offset, void* out, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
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
  const uint64_t position = self->position_;
  const uint64_t left = position < self->size_ ? self->size_ - position : 0;
  if (wanted > left) wanted = static_cast<size_t>(left);
  if (wanted == 0) return 0;
  const size_t got = self->Read(position, buffer, wanted);
  self->position_ = position + got;
  return static_cast<int32_t>(got);
}

// A position past the end of the file is taken, as a file's is; one before
// its start, or past 2^63, is refused.
int32_t APE_CALL StreamView::SeekCallback(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
  const StreamView* view = static_cast<StreamView*>(handle);
  FileStream* self = view->file_;
  const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32 | offsetLow;
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX);
  if (origin == SeekFromCurrent) {
    const uint64_t position = self->position_;
    if (offsetHigh < 0) {
      const uint64_t back = 0 - bits;
      if (back > position) return -1;
      self->position_ = position - back;
    } else {
      if (bits > kLimit - position) return -1;
      self->position_ = position + bits;
    }
    return 0;
  }
  const uint64_t target = bits + view->base_;
  if (target < bits || target > kLimit) return -1;
  self->position_ = target;
  return 0;
}

ReadBuffer& ThreadReadBuffer() {
  thread_local ReadBuffer buffer(size_t{1} << 20);
  return buffer;
}
