#include "demux/seek_choice.h"

#include <cstdint>

uint32_t ChooseSeekFrame(const APEFrameEntry* frames, uint32_t count, int64_t frameDuration, int64_t target) {
  // Frame 0 starts at 0; nothing starts earlier.
  if (target < 0) return 0;
  const uint32_t last = count - 1;
  if (target >= frames[last].timestamp) return last;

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
    if (frames[i].timestamp <= target && target <= frames[i + 1].timestamp) return i;
  }
  return 0;
}
