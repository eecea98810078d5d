/*
 * Builds synthetic streams in memory and serves them through the HostStream read and seek
 * callbacks, so that a benchmark pays for no file access. BenchStream holds a copy of bytes such
 * as BenchStreamBytes makes, while GeneratedStream keeps just the header and computes seek-table
 * entries as they are read. The blocks either one hands out carry a bare pointer to it and share
 * its single position, so the stream must outlive them and stay at its address.
 */
#include "bench/streams.h"

#include <algorithm>
#include <cstring>

#include "ape/byte_reader.h"
#include "support/ape_fixture.h"

namespace {

// The descriptor and header of a stream of |frames| frames of |frameSize|
// bytes, whose seek table (of |frames| entries) the caller writes after them.
ApeFixture HeaderOnly(uint32_t frames, uint32_t frameSize) {
  ApeFixture f;
  f.totalFrames = frames;
  f.seekTable = std::vector<uint32_t>{};
  // These 32-bit products must stay below 2^32: 10^7 frames of 401 bytes give 4,010,000,000, which
  // still fits.
  f.seekTableLength = 4 * frames;
  f.frameDataLength = frames * frameSize;
  return f;
}

}  // namespace

// The result points into |storage|, so it is good only until |storage| is resized or destroyed.
// The spare 4096 bytes cover the at most 4095 skipped to reach the boundary.
uint8_t* PageAligned(std::vector<uint8_t>& storage, size_t size) {
  storage.assign(size + 4096, 0);
  const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
  // The outer remainder turns a skip of 4096 into 0 when the data is already aligned.
  return storage.data() + ((4096 - at % 4096) % 4096);
}

// Places the copy so that stream position |pageOffset| falls on a page boundary. For 5000, shift
// is 904 and the data starts 3192 bytes into a page; 3192 + 5000 = 8192, two whole pages.
BenchStream::BenchStream(const std::vector<uint8_t>& bytes, uint64_t pageOffset) : size_(bytes.size()) {
  const uint64_t shift = pageOffset % 4096;
  uint8_t* page = PageAligned(storage_, bytes.size() + 4096);
  uint8_t* data = page + (4096 - shift) % 4096;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  data_ = data;
}

HostStream BenchStream::AsHostStream() {
  HostStream block{};
  block.handle = this;
  block.read = &BenchStream::Read;
  block.seek = &BenchStream::Seek;
  return block;
}

int32_t APE_CALL BenchStream::Read(void* handle, void* buffer, uint32_t size) {
  auto* self = static_cast<BenchStream*>(handle);
  // A position at or past the end leaves nothing available, so the read returns 0 instead of
  // wrapping the subtraction.
  const uint64_t available = self->position_ < self->size_ ? self->size_ - self->position_ : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
  if (n != 0) std::memcpy(buffer, self->data_ + self->position_, n);
  self->position_ += n;
  return static_cast<int32_t>(n);
}

int32_t APE_CALL BenchStream::Seek(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
  auto* self = static_cast<BenchStream*>(handle);
  const uint64_t offset = HostSeekOffset(offsetLow, offsetHigh);
  // Every origin but SeekFromCurrent counts from the start, and the result isn't checked against
  // the size.
  self->position_ = (origin == SeekFromCurrent ? self->position_ : 0) + offset;
  return 0;
}

GeneratedStream::GeneratedStream(uint32_t frames, uint32_t frameSize) : frameSize_(frameSize) {
  const ApeFixture f = HeaderOnly(frames, frameSize);
  header_ = f.Build();
  firstFrame_ = f.FirstFramePosition();
  tableEnd_ = header_.size() + 4ull * frames;
  // The end counts frame data that is never stored; ByteAt supplies zeros for it.
  end_ = firstFrame_ + static_cast<uint64_t>(frames) * frameSize;
}

HostStream GeneratedStream::AsHostStream() {
  HostStream block{};
  block.handle = this;
  block.read = &GeneratedStream::Read;
  block.seek = &GeneratedStream::Seek;
  return block;
}

uint8_t GeneratedStream::ByteAt(uint64_t offset) const {
  if (offset < header_.size()) return header_[offset];
  if (offset >= tableEnd_) return 0;
  const uint64_t entry = (offset - header_.size()) / 4;
  const uint32_t stored = static_cast<uint32_t>(firstFrame_ + entry * frameSize_);
  // Picks one byte of the little-endian entry: a stored 1032 (0x0408) reads as 08 04 00 00.
  return static_cast<uint8_t>(stored >> (8 * ((offset - header_.size()) % 4)));
}

int32_t APE_CALL GeneratedStream::Read(void* handle, void* buffer, uint32_t size) {
  auto* self = static_cast<GeneratedStream*>(handle);
  const uint64_t available = self->position_ < self->end_ ? self->end_ - self->position_ : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t at = self->position_;
  // The parse reads the table one aligned entry at a time: make that one store.
  if (n == 4 && at >= self->header_.size() && at + 4 <= self->tableEnd_ && (at - self->header_.size()) % 4 == 0) {
    const uint64_t entry = (at - self->header_.size()) / 4;
    StoreU32LE(out, static_cast<uint32_t>(self->firstFrame_ + entry * self->frameSize_));
  } else {
    for (uint32_t i = 0; i < n; ++i) out[i] = self->ByteAt(at + i);
  }
  self->position_ += n;
  return static_cast<int32_t>(n);
}

int32_t APE_CALL GeneratedStream::Seek(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
  auto* self = static_cast<GeneratedStream*>(handle);
  const uint64_t offset = HostSeekOffset(offsetLow, offsetHigh);
  self->position_ = (origin == SeekFromCurrent ? self->position_ : 0) + offset;
  return 0;
}

std::vector<uint8_t> BenchStreamBytes(uint32_t frames, uint32_t frameSize, bool withFrameData) {
  const ApeFixture f = HeaderOnly(frames, frameSize);
  std::vector<uint8_t> bytes = f.Build();
  const uint32_t first = f.FirstFramePosition();
  // Reserving the final size up front avoids reallocating while entries are appended.
  bytes.reserve(bytes.size() + 4ull * frames + (withFrameData ? static_cast<uint64_t>(frames) * frameSize : 0));
  for (uint32_t i = 0; i < frames; ++i) AppendU32LE(bytes, first + i * frameSize);
  if (withFrameData) bytes.resize(bytes.size() + static_cast<uint64_t>(frames) * frameSize, 0);
  return bytes;
}

// Frame size 0 will do because the position is taken to depend on the frame count alone.
uint32_t BenchFirstFramePosition(uint32_t frames) { return HeaderOnly(frames, 0).FirstFramePosition(); }
