#include "tools/apedemux/check/seek_target.h"

#include <charconv>
#include <vector>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr size_t kMaxDecimals = 7;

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

std::optional<SeekTarget> Refuse(SeekTargetError reason, SeekTargetError* why) {
  *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<SeekTarget> ParseSeekTarget(const std::string& text, SeekTargetError* why) {
  std::string s = text;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  int64_t ticks = 0;
  if (!s.empty() && s.back() == 't') {
    s.pop_back();
    if (s.empty() || !AllDigits(s)) return Refuse(SeekTargetError::kNotATime, why);
    if (!Number(s, &ticks)) return Refuse(SeekTargetError::kOutOfRange, why);
  } else {
    const bool clock = s.find(':') != std::string::npos;
    // "12.5s" names its unit; a clock time needs none.
    if (!clock && !s.empty() && s.back() == 's') s.pop_back();
    const size_t dot = s.find('.');
    const std::string fields = s.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
    const std::vector<std::string> parts = Split(fields, ':');
    if (parts.size() > 3 || !AllDigits(fraction)) return Refuse(SeekTargetError::kNotATime, why);
    for (const std::string& p : parts) {
      if (!AllDigits(p)) return Refuse(SeekTargetError::kNotATime, why);
    }
    // A number needs a digit: "5.", ".5" and "0" are times, "." is not.
    if (parts.size() == 1 && parts[0].empty() && fraction.empty()) return Refuse(SeekTargetError::kNotATime, why);
    if (parts.size() > 1 && parts[0].empty()) return Refuse(SeekTargetError::kNotATime, why);
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].size() != 2 || parts[i] > "59") return Refuse(SeekTargetError::kNotSixty, why);
    }
    if (fraction.size() > kMaxDecimals) return Refuse(SeekTargetError::kTooManyDecimals, why);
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
    if (!fits || seconds > (INT64_MAX - part) / kTicksPerSecond) return Refuse(SeekTargetError::kOutOfRange, why);
    ticks = seconds * kTicksPerSecond + part;
  }
  return SeekTarget{text, negative ? -ticks : ticks};
}
