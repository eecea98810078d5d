#include "tools/apedemux/check/seek_target.h"

#include <charconv>
#include <vector>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr size_t kMaxDecimals = 7;

constexpr const char* kNotATime =
    "is not a time: give seconds (12.5, .5, 90, 12.5s), minutes and seconds (1:30, 1:02:03.5) or 100-nanosecond "
    "ticks (125000000t)";
constexpr const char* kNotSixty = "needs two digits from 00 to 59 after each colon (1:05, not 1:5 or 1:60)";
constexpr const char* kTooManyDecimals = "has more than 7 decimals: a tick is 0.0000001 s";
constexpr const char* kOutOfRange = "is out of range: a target fits 2^63 - 1 ticks (922337203685.4775807 s)";

bool AllDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a run of digits, into |value|; false, with |value| 0, when it
// does not fit. A value is always written, so that a caller that forgot to
// ask whether it fits reads 0, the same in every build, never an unset one.
bool Number(const std::string& digits, int64_t* value) {
  *value = 0;
  if (digits.empty()) return true;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
  if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return true;
  *value = 0;
  return false;
}

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::optional<SeekTarget> Refuse(const char* reason, std::string* why) {
  *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<SeekTarget> ParseSeekTarget(const std::string& text, std::string* why) {
  std::string s = text;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  int64_t ticks = 0;
  if (!s.empty() && s.back() == 't') {
    s.pop_back();
    if (s.empty() || !AllDigits(s)) return Refuse(kNotATime, why);
    if (!Number(s, &ticks)) return Refuse(kOutOfRange, why);
  } else {
    const bool clock = s.find(':') != std::string::npos;
    // "12.5s" names its unit; a clock time needs none.
    if (!clock && !s.empty() && s.back() == 's') s.pop_back();
    const size_t dot = s.find('.');
    const std::string fields = s.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
    const std::vector<std::string> parts = Split(fields, ':');
    if (parts.size() > 3 || !AllDigits(fraction)) return Refuse(kNotATime, why);
    for (const std::string& p : parts) {
      if (!AllDigits(p)) return Refuse(kNotATime, why);
    }
    // A number needs a digit: "5.", ".5" and "0" are times, "." is not.
    if (parts.size() == 1 && parts[0].empty() && fraction.empty()) return Refuse(kNotATime, why);
    if (parts.size() > 1 && parts[0].empty()) return Refuse(kNotATime, why);
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].size() != 2 || parts[i] > "59") return Refuse(kNotSixty, why);
    }
    if (fraction.size() > kMaxDecimals) return Refuse(kTooManyDecimals, why);
    fraction.append(kMaxDecimals - fraction.size(), '0');
    int64_t seconds = 0;
    bool fits = Number(parts[0], &seconds);
    for (size_t i = 1; fits && i < parts.size(); ++i) {
      int64_t field = 0;
      (void)Number(parts[i], &field);  // two digits: it fits
      fits = seconds <= (INT64_MAX - field) / 60;
      if (fits) seconds = seconds * 60 + field;
    }
    int64_t part = 0;
    (void)Number(fraction, &part);  // seven digits: it fits
    if (!fits || seconds > (INT64_MAX - part) / kTicksPerSecond) return Refuse(kOutOfRange, why);
    ticks = seconds * kTicksPerSecond + part;
  }
  return SeekTarget{text, negative ? -ticks : ticks};
}
