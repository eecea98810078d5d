/*
 * Pads cells to their column's width and hands finished lines to Emit. Table measures all its rows
 * before printing, while StreamedTable relies on widths given up front; both build lines with Row.
 * Fields aligns values by the longest name.
 */
#include "tools/apedemux/render/table.h"

#include <algorithm>

#include "tools/apedemux/render/standard_output.h"

namespace {

// The first character alone decides, so "-" and "12 MB" both count as numbers.
bool IsNumeric(const std::string& cell) {
  if (cell.empty()) return false;
  const char c = cell[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+';
}

std::string Row(const std::vector<std::string>& row, const std::vector<size_t>& widths,
                const std::vector<bool>& left, const std::string& indent) {
  std::string line = indent;
  // Goes by columns: a short row is filled with blanks, and cells past the last column are
  // dropped.
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string cell = i < row.size() ? row[i] : "";
    // A cell wider than its column is printed whole; unchecked, the unsigned difference would
    // wrap.
    const std::string pad(widths[i] > cell.size() ? widths[i] - cell.size() : 0, ' ');
    if (i > 0) line += "  ";
    line += left[i] ? cell + pad : pad + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';
  return line;
}

}  // namespace

void Table::Print(const std::string& indent) const {
  std::vector<size_t> widths(header_.size());
  std::vector<bool> left(header_.size(), false);
  for (size_t i = 0; i < header_.size(); ++i) widths[i] = header_[i].size();
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
      // One text cell turns the whole column left; the header has no say.
      if (!row[i].empty() && !IsNumeric(row[i])) left[i] = true;
    }
  }
  for (size_t column : left_) {
    if (column < left.size()) left[column] = true;
  }
  Emit(Row(header_, widths, left, indent));
  for (const auto& row : rows_) Emit(Row(row, widths, left, indent));
}

StreamedTable::StreamedTable(std::vector<std::string> header, std::vector<size_t> widths, std::vector<size_t> left)
    : header_(std::move(header)), widths_(std::move(widths)), leftAligned_(header_.size(), false) {
  // A width left out becomes 0, so the header's size then sets it.
  widths_.resize(header_.size(), 0);
  for (size_t i = 0; i < header_.size(); ++i) widths_[i] = std::max(widths_[i], header_[i].size());
  for (size_t column : left) {
    if (column < leftAligned_.size()) leftAligned_[column] = true;
  }
}

void StreamedTable::PrintRow(const std::vector<std::string>& row) const { Emit(Row(row, widths_, leftAligned_, "")); }

void Fields::Print(const std::string& indent) const {
  size_t width = 0;
  for (const auto& row : rows_) width = std::max(width, row.first.size());
  std::string out;
  for (const auto& row : rows_) {
    // Names of 2 and 5 bytes get 5 and 2 spaces, so both values start 7 past the indent.
    out += indent + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + '\n';
  }
  Emit(out);
}
