// The frame that a seek lands on.
//
// Every frame of a stream advances time by the same duration D (see
// APEFrameDuration), and the parse gives frame i the timestamp i x D in
// wrapping two's-complement arithmetic. The choice is that of an upward scan
// of the frame table:
//   - a target below 0 lands on frame 0;
//   - a target at or past the last frame's timestamp lands on the last frame;
//   - any other target lands on the first frame i whose span from its own
//     timestamp to the next frame's, both ends included, holds it. A target on
//     the boundary between frames k - 1 and k therefore lands on frame k - 1.
// While no timestamp wraps the choice follows from D alone, in constant time;
// only a table whose timestamps wrap (a crafted blocks-per-frame value) is
// scanned.
#ifndef DEMUX_SEEK_CHOICE_H
#define DEMUX_SEEK_CHOICE_H

#include <cstdint>

#include "ape/stream_info.h"

// The choice among |count| frames, at least one, whose timestamps
// |timestampOf(i)| gives, i x |frameDuration| as the parse writes them:
// from the frame table, or computed where no table is held (the tool's
// seek). Returns the index chosen.
template <typename TimestampOf>
uint32_t ChooseSeekFrameBy(uint32_t count, int64_t frameDuration, int64_t target, TimestampOf timestampOf) {
  // Frame 0 starts at 0; nothing starts earlier.
  if (target < 0) return 0;
  const uint32_t last = count - 1;
  if (target >= timestampOf(last)) return last;

  if (frameDuration > 0 && last <= INT64_MAX / frameDuration) {
    // No timestamp wraps, so they rise strictly by D and 0 <= target < last x D.
    // The scan stops at the frame before the first one that starts at or past
    // the target (frame 1 at the least, since frame 0's span holds 0).
    const uint64_t t = static_cast<uint64_t>(target);
    const uint64_t d = static_cast<uint64_t>(frameDuration);
    uint64_t reaching = t / d + (t % d != 0 ? 1 : 0);
    if (reaching == 0) reaching = 1;
    return static_cast<uint32_t>(reaching - 1);
  }

  // Timestamps that wrap are not ordered: scan. Frame 0 starts at 0 and the
  // last frame after the target, so some span holds it.
  for (uint32_t i = 0; i < last; ++i) {
    if (timestampOf(i) <= target && target <= timestampOf(i + 1)) return i;
  }
  return 0;
}

// |frames| holds |count| entries, at least one, with timestamps i x
// |frameDuration| as the parse writes them. Returns the index chosen.
uint32_t ChooseSeekFrame(const APEFrameEntry* frames, uint32_t count, int64_t frameDuration, int64_t target);

#endif  // DEMUX_SEEK_CHOICE_H
