// The seek targets people type, read into the module's 100-nanosecond ticks.
#ifndef TOOLS_APEDEMUX_CHECK_SEEK_TARGET_H
#define TOOLS_APEDEMUX_CHECK_SEEK_TARGET_H

#include <optional>
#include <string>

#include "tools/apedemux/result/seek_target.h"

// Any of these, with an optional "-" in front:
//   seconds            "90", "12.5", ".5", "5.", "12.5s" (up to 7 decimals);
//   minutes, seconds   "1:30", "1:30.25" (the seconds as two digits, 00 to 59);
//   hours too          "1:02:03.5" (minutes and seconds as two digits each);
//   ticks              "64000001t".
// Every form fits 2^63 - 1 ticks (922337203685.4775807 s) either way of 0.
// Nothing, with |*why| saying what is wrong, when the text is none of them;
// |*why| is left as it is when the text is a target.
std::optional<SeekTarget> ParseSeekTarget(const std::string& text, SeekTargetError* why);

#endif  // TOOLS_APEDEMUX_CHECK_SEEK_TARGET_H
