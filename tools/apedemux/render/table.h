// Aligned tables on standard output: whole, or row by row as they are made,
// and name and value pairs.
#ifndef TOOLS_APEDEMUX_RENDER_TABLE_H
#define TOOLS_APEDEMUX_RENDER_TABLE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// A table whose columns are as wide as their widest cell: numbers (cells
// that begin with a digit, a sign or "-") are right-aligned, text left;
// empty cells leave the column as it is.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Left-aligns a column whatever its cells hold (a CRC-32 in hex, say).
  void LeftAlign(size_t column) { left_.push_back(column); }
  void Print(const std::string& indent = "") const;
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<size_t> left_;
};

// A table printed row by row as the rows are made: the caller gives each
// column's width (the widest cell it can hold) up front. Every column is
// right-aligned but those named left.
class StreamedTable {
 public:
  StreamedTable(std::vector<std::string> header, std::vector<size_t> widths, std::vector<size_t> left = {});
  void PrintHeader() const { PrintRow(header_); }
  void PrintRow(const std::vector<std::string>& row) const;

 private:
  std::vector<std::string> header_;
  std::vector<size_t> widths_;
  std::vector<bool> leftAligned_;
};

// Name and value pairs, the values in one column.
class Fields {
 public:
  void Add(std::string name, std::string value) { rows_.push_back({std::move(name), std::move(value)}); }
  void Print(const std::string& indent) const;
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
};

#endif  // TOOLS_APEDEMUX_RENDER_TABLE_H
