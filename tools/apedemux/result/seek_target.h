// A seek target as plain values: the text given and its ticks, and why a
// text is none. check/seek_target.h reads one; its words are seek_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_SEEK_TARGET_H
#define TOOLS_APEDEMUX_RESULT_SEEK_TARGET_H

#include <cstdint>
#include <string>

// A seek target as given ("1:30", "12.5s", "-1", "64000001t") and in the
// module's 100-nanosecond ticks.
struct SeekTarget {
  std::string text;
  int64_t ticks = 0;
};

// Why a text is no seek target.
enum class SeekTargetError : uint8_t {
  kNone,             // it is one
  kNotATime,         // none of the forms
  kNotSixty,         // a field after a colon is not two digits from 00 to 59
  kTooManyDecimals,  // more than 7 decimals: finer than a tick
  kOutOfRange,       // more than 2^63 - 1 ticks either way of 0
};

#endif  // TOOLS_APEDEMUX_RESULT_SEEK_TARGET_H
