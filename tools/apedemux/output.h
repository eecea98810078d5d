// Plain-text output: aligned tables, and the few number formats the
// commands share.
#ifndef TOOLS_APEDEMUX_OUTPUT_H
#define TOOLS_APEDEMUX_OUTPUT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// A table whose columns are as wide as their widest cell: numbers (cells
// that begin with a digit, a sign or "-") are right-aligned, text left.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  // Left-aligns a column whatever its cells hold (a CRC-32 in hex, say).
  void LeftAlign(size_t column) { left_.push_back(column); }
  void Print(std::ostream& out) const;
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<size_t> left_;
};

// Name and value pairs, the values in one column.
class Fields {
 public:
  void Add(std::string name, std::string value) { rows_.push_back({std::move(name), std::move(value)}); }
  void Print(std::ostream& out, const std::string& indent) const;

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
};

// The shortest decimal text that reads back as |value|: "4.8", "16".
std::string ShortestDecimal(double value);
// 100-nanosecond ticks as seconds, exactly: 16000000 -> "1.6", -1 -> "-0.0000001".
std::string TicksAsSeconds(int64_t ticks);
// "0x0020"
std::string Hex16(uint32_t value);
// "0x20455041"
std::string Hex32(uint32_t value);
// "1a2b3c4d"
std::string Crc32Text(uint32_t value);
// "96 0f b8 0b 20 00"
std::string HexBytes(const std::vector<uint8_t>& bytes, const char* separator);
// The four bytes of a code, low byte first, as text: 0x20455041 -> "APE ".
std::string FourCCText(uint32_t code);

#endif  // TOOLS_APEDEMUX_OUTPUT_H
