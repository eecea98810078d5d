// The frames of a stream, made from its seek table one at a time.
//
// This is the one place that turns seek-table entries into frames: where a
// frame starts, how long it is, its skip, its timestamp, and where the last
// one ends. The parse fills the module's frame table with it, entry by entry
// as the seek table arrives, and the tool walks a stream's frames with it
// (WalkAPEStream) without holding either table. It holds no memory and reads
// nothing: the caller hands it each stored offset in order.
#ifndef APE_FRAME_ENTRIES_H
#define APE_FRAME_ENTRIES_H

#include <cstdint>

#include "ape/parse.h"
#include "ape/stream_info.h"

// A check that only a broken stream fails (see APE_RARELY in parse.cc).
#if defined(__GNUC__)
#define APE_FRAME_RARELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#else
#define APE_FRAME_RARELY(condition) (condition)
#endif

// The size of the last frame before alignment. It is four bytes per block of
// the final frame, unless the descriptor tells where the frame data ends: then
// the last frame runs from its stored offset to that end, which is exact. The
// four-bytes-per-block bound runs past the end of most real streams and falls
// short of poorly compressible frames.
inline uint64_t APELastFrameSize(const APEStreamInfo& info, uint32_t storedOffset) {
  const uint64_t dataLength = APEFrameDataLength(info);
  if (info.version >= kFirstNewLayoutVersion && dataLength != 0) {
    // A length that wraps the sum lands below the first frame, so below every
    // stored offset: no end, and the block bound stands. The packet bound is
    // compared without adding the prefix, which could wrap.
    const uint64_t end = info.firstFramePosition + dataLength;
    if (end > storedOffset && end - storedOffset <= kMaxPacketSize - kPacketPrefixSize) {
      return end - storedOffset;
    }
  }
  return static_cast<uint64_t>(info.finalFrameBlockCount) * 4;
}

// Frame |index|'s timestamp, every frame advancing by |duration| (see
// APEFrameDuration): i x D in two's complement, since a crafted
// blocks-per-frame value may wrap it, and the wrap must stay defined.
inline int64_t APEFrameTimestamp(uint32_t index, uint64_t duration) {
  return static_cast<int64_t>(static_cast<uint64_t>(index) * duration);
}

// Makes frame 0, 1, ... of the stream |info| describes, which must hold the
// header's fields and the first frame position as the parse sets them
// before it reads the seek table; |info| must outlive the maker. Each frame
// is checked as it is made: stored offsets never decrease, and every packet
// fits a signed 32-bit byte count. After a failure the maker makes nothing
// more.
class APEFrameEntries {
 public:
  explicit APEFrameEntries(const APEStreamInfo& info)
      : info_(info),
        first_(info.firstFramePosition),
        stored_(first_),  // frame 0's offset comes from the lengths, never from the seek table
        blocksPerFrame_(info.blocksPerFrame),
        duration_(static_cast<uint64_t>(APEFrameDuration(info.blocksPerFrame))) {}

  // The frame being made ends where the next one, stored at |next|, begins:
  // writes it into |*out|. False when |next| lies below it (failure() is
  // kOffsetsDecrease, of frame index() + 1) or the frame is too large
  // (kFrameTooLarge, of frame index()).
  bool Next(uint32_t next, APEFrameEntry* out) {
    if (APE_FRAME_RARELY(next < stored_)) return Fail(ParseFailure::kOffsetsDecrease, index_ + 1);
    if (!Make(next - stored_, blocksPerFrame_, out)) return false;
    stored_ = next;
    return true;
  }

  // The last frame, which ends where the frame data does (see
  // APELastFrameSize), into |*out|. Call it once, after the Next of every
  // frame before it, and only for a stream of one frame or more.
  bool Last(APEFrameEntry* out) {
    return Make(APELastFrameSize(info_, stored_), info_.finalFrameBlockCount, out);
  }

  // The frame made next.
  uint32_t index() const { return index_; }
  // Why the maker stopped, and the frame concerned.
  ParseFailure failure() const { return failure_; }
  uint32_t failedFrame() const { return failedFrame_; }

 private:
  bool Fail(ParseFailure failure, uint32_t frame) {
    failure_ = failure;
    failedFrame_ = frame;
    return false;
  }

  bool Make(uint64_t size, uint32_t blockCount, APEFrameEntry* out) {
    // The skip is measured from frame 0's start, not from the start of the
    // stream: every position lands on frame 0's 4-byte grid.
    const uint32_t skip = (stored_ - first_) & 3;
    // |size| is below 2^34 (a difference of 32-bit offsets, or the last
    // frame's size), so the alignment cannot wrap, and one bound after it
    // also holds the size before it.
    size = (size + skip + 3) & ~static_cast<uint64_t>(3);
    if (APE_FRAME_RARELY(size > kMaxPacketSize - kPacketPrefixSize)) return Fail(ParseFailure::kFrameTooLarge, index_);

    out->position = static_cast<int64_t>(stored_) - static_cast<int64_t>(skip);
    out->blockCount = blockCount;
    out->size = static_cast<uint32_t>(size);
    out->skip = static_cast<int32_t>(skip);
    out->timestamp = APEFrameTimestamp(index_, duration_);
    ++index_;
    return true;
  }

  const APEStreamInfo& info_;
  uint32_t first_;
  uint32_t stored_;
  uint32_t blocksPerFrame_;
  uint64_t duration_;
  uint32_t index_ = 0;
  ParseFailure failure_ = ParseFailure::kNone;
  uint32_t failedFrame_ = 0;
};

#undef APE_FRAME_RARELY

#endif  // APE_FRAME_ENTRIES_H
