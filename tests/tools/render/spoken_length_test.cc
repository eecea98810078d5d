// An audio length in words, called directly, at the edges of each form.
#include "tools/apedemux/render/verify_output.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

struct SpokenCase {
  uint64_t blocks;
  uint32_t sampleRate;
  const char* spoken;
};

const SpokenCase kSpoken[] = {
    {0, 44100, "0.0 s"},
    {202860, 44100, "4.6 s"},
    {2643354, 44100, "59.9 s"},  // 59.94 s
    // Rounded up to a whole minute, a length is said in minutes.
    {2644236, 44100, "1 min 00 s"},  // 59.96 s
    {2646000, 44100, "1 min 00 s"},  // 60 s exactly
    {2668050, 44100, "1 min 01 s"},  // 60.5 s, rounded up
    {158733540, 44100, "59 min 59 s"},  // 3599.4 s
    {158737950, 44100, "1 h 00 min 00 s"},  // 3599.5 s, rounded up to an hour
    {158760000, 44100, "1 h 00 min 00 s"},
    {158980500, 44100, "1 h 00 min 05 s"},
    {164184300, 44100, "1 h 02 min 03 s"},
    {uint64_t{25} * 3600 * 48000, 48000, "25 h 00 min 00 s"},
    {1000, 0, "-"},
};

TEST(SpokenLength, AtTheEdgesOfEachForm) {
  for (const SpokenCase& c : kSpoken) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks at " + std::to_string(c.sampleRate) + " Hz");
    EXPECT_EQ(SpokenLength(c.blocks, c.sampleRate), c.spoken);
  }
}

}  // namespace
