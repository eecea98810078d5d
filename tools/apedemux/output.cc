/*
 * Lays out text in columns and turns numbers into text. Table and Fields just collect strings
 * until Print, because a column's width is known only when the last row is in; Print then measures
 * all rows before it writes the first. Widths count bytes, not characters. The number functions
 * keep no state and return strings that go into cells or JSON alike.
 */
#include "tools/apedemux/output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// Only the first character decides, so a lone "-" for an absent value keeps its column numeric,
// while an empty cell makes it text.
bool IsNumeric(const std::string& cell) {
  if (cell.empty()) return false;
  const char c = cell[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+';
}

// A short row is filled up with empty cells and cells past the header's columns are dropped. Each
// width must be at least its cell's size, or the padding's unsigned subtraction wraps; Print's
// measuring ensures that.
void PrintRow(std::ostream& out, const std::vector<std::string>& row, const std::vector<size_t>& widths,
              const std::vector<bool>& numeric) {
  std::string line;
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string cell = i < row.size() ? row[i] : "";
    const std::string pad(widths[i] - cell.size(), ' ');
    if (i > 0) line += "  ";
    line += numeric[i] ? pad + cell : cell + pad;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out << line << '\n';
}

}  // namespace

void Table::Print(std::ostream& out) const {
  std::vector<size_t> widths(header_.size());
  // A column counts as numeric until a cell proves otherwise. The header's own text is not tested,
  // so it follows the alignment of the cells below it.
  std::vector<bool> numeric(header_.size(), true);
  for (size_t i = 0; i < header_.size(); ++i) widths[i] = header_[i].size();
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
      if (!IsNumeric(row[i])) numeric[i] = false;
    }
  }
  for (size_t column : left_) {
    if (column < numeric.size()) numeric[column] = false;
  }
  PrintRow(out, header_, widths, numeric);
  for (const auto& row : rows_) PrintRow(out, row, widths, numeric);
}

void Fields::Print(std::ostream& out, const std::string& indent) const {
  size_t width = 0;
  for (const auto& row : rows_) width = std::max(width, row.first.size());
  for (const auto& row : rows_) {
    out << indent << row.first << std::string(width - row.first.size() + 2, ' ') << row.second << '\n';
  }
}

std::string ShortestDecimal(double value) {
  // The shortest form of a double takes far fewer than 64 characters, so the conversion cannot run
  // out of room. It writes no terminator, hence the string is built up to result.ptr.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string TicksAsSeconds(int64_t ticks) {
  const bool negative = ticks < 0;
  // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit the
  // signed type.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  std::string fraction = std::to_string(magnitude % 10000000);
  // The leading zeros keep the place value: 10500000 ticks leave 500000, padded to "0500000",
  // trimmed to "05", which gives "1.05". One digit is kept, so 0 gives "0.0".
  fraction.insert(0, 7 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + std::to_string(magnitude / 10000000) + "." + fraction;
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

std::string HexBytes(const std::vector<uint8_t>& bytes, const char* separator) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", bytes[i]);
    if (i > 0) out += separator;
    out += text;
  }
  return out;
}

std::string FourCCText(uint32_t code) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i) & 0xFF);
    // Unprintable bytes become dots, so the text has four characters for any code.
    out += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return out;
}
