#include "tools/apedemux/hosting/file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::unique_ptr<FileStream> FileStream::Open(const std::string& path, OpenRefusal* refusal) {
  if (path == "-") {
    *refusal = NotSeekableRefusal(SpecialFile::kStandardInput);
    return nullptr;
  }
  std::unique_ptr<ReadableFile> file = OpenRegularFile(path, refusal);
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

namespace {

// A block's bytes: reads this long or longer go to the file directly.
constexpr size_t kBlockBytes = size_t{64} << 10;
// A file this long or shorter is one block, read whole at the first read.
constexpr uint64_t kWholeFileBytes = uint64_t{256} << 10;

}  // namespace

FileStream::Block* FileStream::Holding(uint64_t at) {
  for (Block& b : blocks_) {
    if (b.length != 0 && at >= b.start && at - b.start < b.length) return &b;
  }
  return nullptr;
}

// Near the end of the file the block is the file's last bytes, which hold
// its tags; a small file's block is the whole file.
FileStream::Block* FileStream::Load(uint64_t at) {
  Block& b = blocks_[0].used <= blocks_[1].used ? blocks_[0] : blocks_[1];
  uint64_t start = at;
  if (size_ <= kWholeFileBytes) {
    start = 0;
  } else if (size_ - start < kBlockBytes) {
    start = size_ - kBlockBytes;
  }
  const uint64_t length = size_ <= kWholeFileBytes ? size_ : std::min<uint64_t>(kBlockBytes, size_ - start);
  if (b.capacity < length) {
    b.bytes.reset(new uint8_t[static_cast<size_t>(length)]);
    b.capacity = static_cast<size_t>(length);
  }
  b.start = start;
  b.error = 0;
  b.length = FromFile(start, b.bytes.get(), static_cast<size_t>(length), &b.error);
  b.whole = b.length == length;
  return &b;
}

size_t FileStream::Read(uint64_t offset, void* out, size_t n) {
  uint8_t* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    const size_t want = n - done;
    Block* b = Holding(at);
    if (b == nullptr && (want < kBlockBytes || size_ <= kWholeFileBytes) && at < size_) {
      b = Load(at);
      // A block pulled back towards the end that failed before |at| does
      // not say how a read of |at| goes.
      if (at - b->start >= b->length) b = b->error != 0 ? nullptr : b;
    }
    if (b == nullptr) {
      int error = 0;
      const size_t got = FromFile(at, to + done, want, &error);
      done += got;
      if (error != 0 && !fault_) fault_ = ReadFault{offset + done, error};
      break;
    }
    b->used = ++reads_;
    if (at - b->start >= b->length) break;  // the file ended before |at|
    const size_t from = static_cast<size_t>(at - b->start);
    const size_t take = std::min(want, b->length - from);
    std::memcpy(to + done, b->bytes.get() + from, take);
    done += take;
    if (done == n) break;
    if (b->error != 0) {
      if (!fault_) fault_ = ReadFault{b->start + b->length, b->error};
      break;
    }
    if (!b->whole || b->start + b->length >= size_) break;  // the end of the file
  }
  return done;
}

size_t FileStream::FromFile(uint64_t offset, void* out, size_t n, int* error) {
  const size_t got = file_->ReadAt(offset, out, n, error);
  if (bytesRead_ != nullptr && counted_ < size_) {
    const uint64_t add = std::min<uint64_t>(got, size_ - counted_);
    counted_ += add;
    bytesRead_->fetch_add(add, std::memory_order_relaxed);
  }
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
  thread_local ReadBuffer buffer(size_t{256} << 10);
  return buffer;
}
