/*
 * Turns integers, doubles and bytes into the text that the renderers print. Apart from
 * ShortestDecimal, the functions work in integers throughout, so seconds come out without the
 * error of a binary fraction. None of them keeps state between calls.
 */
#include "tools/apedemux/render/numbers.h"

#include <charconv>
#include <cstdio>

std::string ShortestDecimal(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string TicksAsSeconds(int64_t ticks) {
  const bool negative = ticks < 0;
  // Negated as unsigned, because the most negative int64_t has no positive counterpart and a
  // signed negation would overflow.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  std::string fraction = std::to_string(magnitude % 10000000);
  // Puts back the leading zeros that to_string leaves out. The loop then trims the trailing ones
  // but keeps one digit, so 10000000 ticks read "1.0".
  fraction.insert(0, 7 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + std::to_string(magnitude / 10000000) + "." + fraction;
}

std::string BlocksAsSeconds(uint64_t blocks, uint32_t sampleRate) {
  if (sampleRate == 0) return "-";
  uint64_t whole = blocks / sampleRate;
  // The remainder is below 2^32, so the product stays below 2^52.
  uint64_t micro = ((blocks % sampleRate) * 1000000 + sampleRate / 2) / sampleRate;
  // Rounding can reach a full second: 3999999 blocks at 4000000 give 1000000 here, printed as
  // "1.000000".
  if (micro == 1000000) {
    ++whole;
    micro = 0;
  }
  std::string fraction = std::to_string(micro);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(whole) + "." + fraction;
}

std::string Hex16(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string Crc32Text(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

std::string HexBytes(const uint8_t* bytes, size_t n, const char* separator) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    if (i > 0) out += separator;
    out += text;
  }
  return out;
}

std::string HexBytes(const std::vector<uint8_t>& bytes, const char* separator) {
  return HexBytes(bytes.data(), bytes.size(), separator);
}

std::string FourCCText(uint32_t code) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // The shift binds before the mask. A byte outside printable ASCII becomes a dot, so the text
    // always has four characters.
    const char c = static_cast<char>(code >> (8 * i) & 0xFF);
    out += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return out;
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

size_t Digits(uint64_t v) { return std::to_string(v).size(); }
