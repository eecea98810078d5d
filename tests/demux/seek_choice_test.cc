// The seek choice against a plain upward scan of the frame table, for every
// target near every frame boundary of small tables and for random targets on
// large ones, with frame durations that the parse gives real streams and with
// crafted ones whose timestamps wrap.
#include "demux/seek_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ape/stream_info.h"

namespace {

// Timestamps as the parse gives them: i x D, wrapping in two's complement.
std::vector<APEFrameEntry> Table(uint32_t count, int64_t duration) {
  std::vector<APEFrameEntry> frames(count);
  for (uint32_t i = 0; i < count; ++i) {
    frames[i].timestamp = static_cast<int64_t>(static_cast<uint64_t>(i) * static_cast<uint64_t>(duration));
  }
  return frames;
}

// The upward scan, kept here as the reference: targets below frame 0 land on
// it; at or past the last frame, the last; otherwise the first frame whose
// span, both ends included, holds the target.
uint32_t ScanChoice(const std::vector<APEFrameEntry>& frames, int64_t target) {
  if (target < 0) return 0;
  const uint32_t last = static_cast<uint32_t>(frames.size() - 1);
  if (target >= frames[last].timestamp) return last;
  for (uint32_t i = 0; i < last; ++i) {
    if (frames[i].timestamp <= target && target <= frames[i + 1].timestamp) return i;
  }
  ADD_FAILURE() << "no span holds " << target;
  return UINT32_MAX;
}

int64_t Plus(int64_t t, int64_t d) { return static_cast<int64_t>(static_cast<uint64_t>(t) + static_cast<uint64_t>(d)); }

// Durations of real streams (294912, 73728 and 1 blocks per frame, and the
// largest blocks per frame), none at all, and crafted ones whose timestamps
// wrap within a few frames, or exactly at the last frame.
const int64_t kDurations[] = {
    APEFrameDuration(294912),
    APEFrameDuration(73728),
    APEFrameDuration(1),
    APEFrameDuration(0xFFFFFFFF),
    0,
    1,
    int64_t{1} << 61,            // frame 4 wraps to the smallest value
    (int64_t{1} << 61) + 1,
    int64_t{1} << 62,
    (int64_t{1} << 62) + 1,      // frame 5 wraps twice and lands past frame 1
    (int64_t{3} << 61) + 12345,  // frame 2 wraps
    INT64_MAX / 5,               // exactly no wrap with six frames
    INT64_MAX / 5 + 1,
    INT64_MAX,
};

TEST(SeekChoice, EveryTargetNearEveryBoundaryOfSmallTables) {
  for (int64_t duration : kDurations) {
    for (uint32_t count = 1; count <= 6; ++count) {
      const std::vector<APEFrameEntry> frames = Table(count, duration);
      std::vector<int64_t> targets = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, INT64_MAX - 1, INT64_MAX};
      for (const APEFrameEntry& f : frames) {
        for (int64_t delta : {-1, 0, 1}) targets.push_back(Plus(f.timestamp, delta));
      }
      for (int64_t target : targets) {
        ASSERT_EQ(ChooseSeekFrame(frames.data(), count, duration, target), ScanChoice(frames, target))
            << "duration " << duration << ", " << count << " frames, target " << target;
      }
    }
  }
}

TEST(SeekChoice, RandomTargetsOnLargeTables) {
  constexpr uint32_t kCount = 1 << 19;
  std::mt19937_64 random(20261222);
  // 73728 blocks per frame, then a crafted duration whose timestamps wrap
  // eight times over the table.
  for (int64_t duration : {APEFrameDuration(73728), (int64_t{1} << 47) + 977}) {
    const std::vector<APEFrameEntry> frames = Table(kCount, duration);
    const int64_t end = frames[kCount - 1].timestamp;
    std::uniform_int_distribution<int64_t> anywhere(-duration, end > 0 ? end + duration : INT64_MAX);
    std::uniform_int_distribution<uint32_t> frame(0, kCount - 1);
    for (int n = 0; n < 150; ++n) {
      const int64_t around = frames[frame(random)].timestamp;
      for (int64_t target : {anywhere(random), Plus(around, -1), around, Plus(around, 1)}) {
        ASSERT_EQ(ChooseSeekFrame(frames.data(), kCount, duration, target), ScanChoice(frames, target))
            << "duration " << duration << ", target " << target;
      }
    }
  }
}

}  // namespace
