/*
 * Hands out a block whose handle points back at the object, so the static callbacks share its
 * position, read count and log. A read copies from the position and advances it; a seek moves it
 * without checking the size. The object must outlive the block and stay in place.
 */
#include "support/memory_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

HostStream MemoryStream::AsHostStream(uint32_t reservedFill) {
  HostStream block{};
  block.handle = this;
  block.read = &MemoryStream::ReadCallback;
  block.seek = &MemoryStream::SeekCallback;
  for (uint32_t& word : block.reserved) word = reservedFill;
  return block;
}

int32_t APE_CALL MemoryStream::ReadCallback(void* handle, void* buffer, uint32_t size) {
  auto* self = static_cast<MemoryStream*>(handle);
  // Counted before the comparisons below: after 5 reads, a fault set with k = 1 matches read 6.
  ++self->reads_;
  const uint64_t end = std::min<uint64_t>(self->end_, self->bytes_.size());
  // A seek may leave the position past the end; the comparison keeps the subtraction from
  // wrapping.
  uint64_t available = self->position_ < end ? end - self->position_ : 0;
  int32_t result;
  // A negative fault copies nothing and leaves the position alone.
  if (self->faultAt_ != 0 && self->reads_ == self->faultAt_ && self->faultDeliver_ < 0) {
    result = self->faultDeliver_;
  } else {
    if (self->faultAt_ != 0 && self->reads_ == self->faultAt_) {
      available = std::min<uint64_t>(available, static_cast<uint64_t>(self->faultDeliver_));
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
    if (n != 0) std::memcpy(buffer, self->bytes_.data() + self->position_, n);
    self->position_ += n;
    result = static_cast<int32_t>(n);
    // Only the reported count changes: with size 8, extra 4 and 3 bytes left, 3 are stored and 12
    // reported.
    if (self->reportMoreAt_ != 0 && self->reads_ == self->reportMoreAt_) {
      result = static_cast<int32_t>(std::min<uint64_t>(uint64_t{size} + self->reportExtra_, INT32_MAX));
    }
  }
  self->log_.push_back({Access::kRead, size, 0, result});
  return result;
}

int32_t APE_CALL MemoryStream::SeekCallback(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
  auto* self = static_cast<MemoryStream*>(handle);
  const uint64_t offset = HostSeekOffset(offsetLow, offsetHigh);
  // The origins as the host numbers them, written here as numbers and not
  // through the module's names, so that a module that sends another number
  // is seen: 0 from the start, 1 from the current position. Any other origin
  // moves nothing and shows in the trace.
  self->log_.push_back({Access::kSeek, offset, origin, 0});
  if (origin == 0) self->position_ = offset;
  // Unsigned addition wraps, so an offset of 2^64 - 4 steps back 4 bytes.
  if (origin == 1) self->position_ += offset;
  return 0;
}

// Results are left out, so a failed read and a full one look alike.
std::vector<std::string> MemoryStream::Trace() const {
  std::vector<std::string> lines;
  for (const Access& a : log_) {
    if (a.op == Access::kRead) {
      lines.push_back("read " + std::to_string(a.amount));
    } else {
      const std::string origin =
          a.origin == 0 ? " start" : a.origin == 1 ? " current" : " origin " + std::to_string(a.origin);
      lines.push_back("seek " + std::to_string(a.amount) + origin);
    }
  }
  return lines;
}
