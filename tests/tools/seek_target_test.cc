// The seek targets people type: each form read into ticks, and each refusal
// with its reason.
#include "tools/apedemux/check/seek_target.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

// The tests compare each reason whole, so a change to the parser's wording has to be made here
// too.
constexpr const char* kNotATime =
    "is not a time: give seconds (12.5, .5, 90, 12.5s), minutes and seconds (1:30, 1:02:03.5) or 100-nanosecond "
    "ticks (125000000t)";
constexpr const char* kNotSixty = "needs two digits from 00 to 59 after each colon (1:05, not 1:5 or 1:60)";
constexpr const char* kDecimals = "has more than 7 decimals: a tick is 0.0000001 s";
constexpr const char* kRange = "is out of range: a target fits 2^63 - 1 ticks (922337203685.4775807 s)";

struct Accepted {
  const char* text;
  int64_t ticks;
};

// For 1:02:03.5 the sum is 3600 + 120 + 3.5 = 3723.5 s, or 37235000000 ticks. The first field has
// no upper limit of 59, hence 90:00.
const Accepted kAccepted[] = {
    {"0", 0},
    {"12.5", 125000000},
    {"12.5s", 125000000},
    {"-1", -10000000},
    {".5", 5000000},
    {"5.", 50000000},
    {"90", 900000000},
    {"1:30", 900000000},
    {"-1:30", -900000000},
    {"90:00", 54000000000},
    {"1:02:03.5", 37235000000},
    {"0:00:00.0000001", 1},
    {"0.0000001", 1},
    {"64000001t", 64000001},
    {"-64000001t", -64000001},
    {"000012.5", 125000000},
    // The largest target each way, in each form.
    {"922337203685.4775807", INT64_MAX},
    {"-922337203685.4775807", -INT64_MAX},
    {"9223372036854775807t", INT64_MAX},
    {"256204778:48:05.4775807", INT64_MAX},
};

TEST(SeekTarget, Accepted) {
  for (const Accepted& a : kAccepted) {
    SCOPED_TRACE(a.text);
    std::string why;
    const std::optional<SeekTarget> t = ParseSeekTarget(a.text, &why);
    // Stops the test at a refused row, since the next lines read the value.
    ASSERT_TRUE(t.has_value()) << why;
    EXPECT_EQ(t->ticks, a.ticks);
    // The target keeps the text as typed, so 000012.5 keeps its leading zeros.
    EXPECT_EQ(t->text, a.text);
  }
}

struct Refused {
  const char* text;
  const char* why;
};

// The range is symmetric: -922337203685.4775808 would be INT64_MIN, which an int64_t holds, yet it
// is refused. The last row overflows before any scaling to ticks: 2562047788015216 * 3600 is
// 9223372036854777600 seconds, already above INT64_MAX.
const Refused kRefused[] = {
    {"", kNotATime},
    {"-", kNotATime},
    {"t", kNotATime},
    {"-t", kNotATime},
    {".", kNotATime},
    {"s", kNotATime},
    {"1.5x", kNotATime},
    {"1.2.3", kNotATime},
    {"+1", kNotATime},
    {" 1", kNotATime},
    {"1e3", kNotATime},
    {"1.5t", kNotATime},
    {"1:30s", kNotATime},
    {":30", kNotATime},
    {"1:30:", kNotSixty},
    {"1:00:00:00", kNotATime},
    {"1.5:30", kNotATime},
    {"1:5", kNotSixty},
    {"1:60", kNotSixty},
    {"1:005", kNotSixty},
    {"1:60:00", kNotSixty},
    {"0.00000001", kDecimals},
    {"1:30.00000001", kDecimals},
    {"99999999999999999999", kRange},
    {"99999999999999999999t", kRange},
    {"922337203685.4775808", kRange},
    {"-922337203685.4775808", kRange},
    {"9223372036854775808t", kRange},
    {"256204778:48:05.4775808", kRange},
    {"256204778:48:06", kRange},
    {"2562047788015216:00:00", kRange},
};

TEST(SeekTarget, Refused) {
  for (const Refused& r : kRefused) {
    SCOPED_TRACE(r.text);
    std::string why;
    const std::optional<SeekTarget> t = ParseSeekTarget(r.text, &why);
    // The streamed ticks are read only when the expectation fails, which is when a value is there
    // to read.
    EXPECT_FALSE(t.has_value()) << t->ticks;
    EXPECT_EQ(why, r.why);
  }
}

}  // namespace
