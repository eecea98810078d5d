#include "tools/apedemux/render/shown_name.h"

#include <cstdint>

#include "tools/apedemux/platform/paths.h"

namespace {

// The length of the valid UTF-8 sequence at |s|[i], with its code point in
// |cp|; 0 when the byte there starts none.
size_t Utf8Sequence(const std::string& s, size_t i, uint32_t* cp) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t n;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    *cp = *cp << 6 | (byte(i + k) & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

// Characters that are no control yet change how a terminal shows the line
// around them, or show as nothing: the bidirectional controls (an override
// reverses the rest of the line, verdict included), the zero-width and
// invisible format characters, the line and paragraph separators, and the
// noncharacters (U+FDD0 to U+FDEF, and the last two of every plane).
bool Unseen(uint32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF ||
         cp == 0x2028 || cp == 0x2029 || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

void EscapeByte(uint8_t b, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  *out += kDigits[b >> 4];
  *out += kDigits[b & 0xF];
}

std::string Escaped(const std::string& name, bool doubleBackslash) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(name, i, &cp);
    if (n == 0) {
      EscapeByte(static_cast<uint8_t>(name[i]), &out);
      ++i;
      continue;
    }
    if (cp == '\\') {
      out += doubleBackslash ? "\\\\" : "\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || Unseen(cp)) {
      for (size_t k = 0; k < n; ++k) EscapeByte(static_cast<uint8_t>(name[i + k]), &out);
    } else {
      out.append(name, i, n);
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string ShownName(const std::string& name) { return Escaped(name, BackslashMayBeInName()); }

std::string ShownText(const std::string& text) { return Escaped(text, true); }

size_t Utf8PrefixBytes(const std::string& text, size_t characters) {
  size_t i = 0;
  for (size_t c = 0; c < characters && i < text.size(); ++c) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(text, i, &cp);
    i += n == 0 ? 1 : n;
  }
  return i;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(text, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
