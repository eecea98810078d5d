#include "tools/apedemux/hosting/file_stream.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <cstring>

#define XXH_INLINE_ALL
#include "xxhash.h"

struct FileStream::HashState {
  XXH3_state_t* state;
};

void FileStream::HashStateFree::operator()(HashState* h) const {
  XXH3_freeState(h->state);
  delete h;
}

void FileStream::HashWhole() {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  hash_.reset(new HashState{state});
  XXH3_128bits_reset(state);
  hashed_ = 0;
}

std::optional<std::array<uint8_t, 16>> FileStream::WholeHash(const std::atomic<bool>& stop) {
  if (hash_ == nullptr) return std::nullopt;
  ReadBuffer& buffer = ThreadReadBuffer();
  while (hashed_ < size_ && !fault_) {
    if (stop.load(std::memory_order_relaxed)) return std::nullopt;
    if (const CachedSpan* span = Holding(hashed_)) {
      const size_t from = static_cast<size_t>(hashed_ - span->start);
      XXH3_128bits_update(hash_->state, span->bytes.get() + from, span->length - from);
      hashed_ = span->start + span->length;
      continue;
    }
    int error = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - hashed_));
    const uint64_t at = hashed_;
    const size_t got = FromFile(at, buffer.data(), want, &error);
    if (error != 0) fault_ = ReadFault{at + got, error};
    if (got == 0) break;
  }
  if (fault_ || hashedLost_ || hashed_ < size_) return std::nullopt;
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(hash_->state));
  std::array<uint8_t, 16> out{};
  std::memcpy(out.data(), canonical.digest, out.size());
  return out;
}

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

HostStream StreamView::AsHostStream() {
  HostStream stream{};
  stream.handle = this;
  stream.read = &StreamView::ReadCallback;
  stream.seek = &StreamView::SeekCallback;
  return stream;
}

namespace {

// A span's bytes: reads this long or longer go to the file directly.
constexpr size_t kSpanBytes = size_t{64} << 10;
// A file this long or shorter is one span, read whole at the first read.
constexpr uint64_t kWholeFileBytes = uint64_t{256} << 10;

}  // namespace

FileStream::CachedSpan* FileStream::Holding(uint64_t at) {
  for (CachedSpan& span : spans_) {
    if (span.length != 0 && at >= span.start && at - span.start < span.length) return &span;
  }
  return nullptr;
}

// Near the end of the file the span is the file's last bytes, which hold
// its tags; a small file's span is the whole file.
FileStream::CachedSpan* FileStream::Load(uint64_t at) {
  CachedSpan& span = spans_[0].used <= spans_[1].used ? spans_[0] : spans_[1];
  uint64_t start = at;
  if (size_ <= kWholeFileBytes) {
    start = 0;
  } else if (size_ - start < kSpanBytes) {
    start = size_ - kSpanBytes;
  }
  const uint64_t length = size_ <= kWholeFileBytes ? size_ : std::min<uint64_t>(kSpanBytes, size_ - start);
  if (span.capacity < length) {
    span.bytes.reset(new uint8_t[static_cast<size_t>(length)]);
    span.capacity = static_cast<size_t>(length);
  }
  span.start = start;
  span.error = 0;
  span.length = FromFile(start, span.bytes.get(), static_cast<size_t>(length), &span.error);
  span.whole = span.length == length;
  return &span;
}

size_t FileStream::Read(uint64_t offset, void* out, size_t n) {
  uint8_t* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    const size_t want = n - done;
    CachedSpan* span = Holding(at);
    if (span == nullptr && (want < kSpanBytes || size_ <= kWholeFileBytes) && at < size_) {
      span = Load(at);
      // A span pulled back towards the end that failed before |at| does
      // not say how a read of |at| goes.
      if (at - span->start >= span->length) span = span->error != 0 ? nullptr : span;
    }
    if (span == nullptr) {
      int error = 0;
      const size_t got = FromFile(at, to + done, want, &error);
      done += got;
      if (error != 0 && !fault_) fault_ = ReadFault{offset + done, error};
      break;
    }
    span->used = ++reads_;
    if (at - span->start >= span->length) break;  // the file ended before |at|
    const size_t from = static_cast<size_t>(at - span->start);
    const size_t take = std::min(want, span->length - from);
    std::memcpy(to + done, span->bytes.get() + from, take);
    done += take;
    if (done == n) break;
    if (span->error != 0) {
      if (!fault_) fault_ = ReadFault{span->start + span->length, span->error};
      break;
    }
    if (!span->whole || span->start + span->length >= size_) break;  // the end of the file
  }
  return done;
}

size_t FileStream::FromFile(uint64_t offset, void* out, size_t n, int* error) {
  if (Abandoned()) {
    *error = ECANCELED;
    return 0;
  }
  const size_t got = file_->ReadAt(offset, out, n, error);
  Hash(offset, static_cast<const uint8_t*>(out), got);
  Count(got);
  return got;
}

void FileStream::Hash(uint64_t offset, const uint8_t* bytes, size_t n) {
  if (hash_ != nullptr && offset <= hashed_ && hashed_ < offset + n) {
    const size_t from = static_cast<size_t>(hashed_ - offset);
    XXH3_128bits_update(hash_->state, bytes + from, n - from);
    hashed_ = offset + n;
  }
}

void FileStream::Count(size_t got) {
  if (bytesRead_ != nullptr && counted_ < size_) {
    const uint64_t add = std::min<uint64_t>(got, size_ - counted_);
    counted_ += add;
    bytesRead_->fetch_add(add, std::memory_order_relaxed);
  }
}

namespace {

// A pass over a file this long or longer maps its pages a window at a time
// instead of copying them (4 MiB a window: a mapping's fixed cost is then
// below the copy it saves, and its pages are read in at once). The windows
// start at multiples of their length in the file, so that the system can
// map the page cache's large blocks whole (2 MiB a table entry, not 4 KiB):
// unaligned, the mapping cost what the copy saved. A shorter file is read
// by copy: its reads are few, and the window's pages would stand in the
// tool's resident set beside tables no larger than the file's.
constexpr uint64_t kMappedFileBytes = uint64_t{64} << 20;
constexpr size_t kMapWindowBytes = size_t{4} << 20;

}  // namespace

size_t FileStream::InPlace(uint64_t offset, size_t n, ReadBuffer& buffer, const std::atomic<bool>& stop,
                           void* callable, UseBytes use) {
  size_t done = 0;
  while (done < n && !stop.load(std::memory_order_relaxed)) {
    const uint64_t at = offset + done;
    // A check abandoned reads no more, in place or by copy.
    if (Abandoned()) {
      if (!fault_) fault_ = ReadFault{at, ECANCELED};
      break;
    }
    const size_t want = n - done;
    size_t asked = 0;
    size_t got = 0;
    bool ended = false;  // the file ended, or a read failed
    const uint8_t* bytes = nullptr;
    if (!mapsNone_ && size_ >= kMappedFileBytes && want >= kSpanBytes && at < size_ && Holding(at) == nullptr) {
      bytes = file_->MapAt(at, static_cast<size_t>(std::min<uint64_t>(want, kMapWindowBytes - at % kMapWindowBytes)),
                           &asked);
      // A file the system maps none of (Windows, a file system without
      // mappings, no address space left) is not asked again.
      mapsNone_ = bytes == nullptr;
    }
    if (bytes != nullptr) {
      // The caller and the hash take the window a buffer's length at a
      // time, while those bytes are in the processor's cache.
      for (size_t used = 0; used < asked;) {
        const size_t take = std::min(asked - used, buffer.size());
        use(callable, bytes + used, take);
        Hash(at + used, bytes + used, take);
        used += take;
      }
      int error = 0;
      got = file_->SettleMapped(&error);
      if (got < asked && hashed_ > at + got) hashedLost_ = true;
      Count(got);
      if (error != 0 && !fault_) fault_ = ReadFault{at + got, error};
      ended = got < asked || error != 0 || at + got >= size_;
    } else {
      asked = std::min(want, buffer.size());
      got = Read(at, buffer.data(), asked);
      use(callable, buffer.data(), got);
      ended = got < asked;
    }
    done += got;
    if (ended) break;
  }
  return done;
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
  const uint64_t bits = HostSeekOffset(offsetLow, offsetHigh);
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

namespace {

// A plain pointer: a thread that only borrows registers no destructor, which
// glibc cannot do without memory.
thread_local ReadBuffer* lent = nullptr;

}  // namespace

ReadBuffer& ThreadReadBuffer() {
  if (lent != nullptr) return *lent;
  thread_local ReadBuffer buffer(kThreadReadBufferBytes);
  return buffer;
}

ReadBufferLoan::ReadBufferLoan(ReadBuffer& buffer) { lent = &buffer; }

ReadBufferLoan::~ReadBufferLoan() { lent = nullptr; }
