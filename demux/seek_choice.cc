/*
 * Runs the shared seek choice on a stored frame table, reading at most the last entry's timestamp
 * unless timestamps wrap.
 */
#include "demux/seek_choice.h"

uint32_t ChooseSeekFrame(const APEFrameEntry* frames, uint32_t count, int64_t frameDuration, int64_t target) {
  return ChooseSeekFrameBy(count, frameDuration, target, [frames](uint32_t i) { return frames[i].timestamp; });
}
