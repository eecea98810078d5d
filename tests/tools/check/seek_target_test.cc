// The seek targets people type: each form read into ticks, and each refusal
// with its reason code.
#include "tools/apedemux/check/seek_target.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

// Two tables drive the tests: one pairs text with the tick count it must give, the other with the
// error it must raise. Each test walks its table, hands the text to ParseSeekTarget and compares
// both the optional result and the error written through the pointer. A new form or limit needs
// only a new row.
constexpr SeekTargetError kNotATime = SeekTargetError::kNotATime;
constexpr SeekTargetError kNotSixty = SeekTargetError::kNotSixty;
constexpr SeekTargetError kDecimals = SeekTargetError::kTooManyDecimals;
constexpr SeekTargetError kRange = SeekTargetError::kOutOfRange;

// A tick is 100 ns, so a second is 10,000,000 of them; a trailing t gives ticks directly.
struct Accepted {
  const char* text;
  int64_t ticks;
};

// 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5 seconds, hence 37235000000 ticks.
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
    SeekTargetError why = SeekTargetError::kNone;
    const std::optional<SeekTarget> t = ParseSeekTarget(a.text, &why);
    // Must be an ASSERT, since the lines below dereference t; a failure here also leaves the later
    // rows unrun.
    ASSERT_TRUE(t.has_value()) << static_cast<int>(why);
    EXPECT_EQ(why, SeekTargetError::kNone);
    EXPECT_EQ(t->ticks, a.ticks);
    EXPECT_EQ(t->text, a.text);
  }
}

struct Refused {
  const char* text;
  SeekTargetError why;
};

// The last row overflows before scaling to ticks: 2562047788015216 * 3600 is already 1793 above
// INT64_MAX.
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
    // No row expects kNone, so a refusal that sets no reason fails.
    SeekTargetError why = SeekTargetError::kNone;
    const std::optional<SeekTarget> t = ParseSeekTarget(r.text, &why);
    // The streamed t->ticks is evaluated only when the expectation fails, which is when t holds a
    // value.
    EXPECT_FALSE(t.has_value()) << t->ticks;
    EXPECT_EQ(why, r.why);
  }
}

}  // namespace
