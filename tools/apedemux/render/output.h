// Output: standard output written and checked in one place, aligned tables
// (whole, or row by row as they are made), the streamed JSON document, and
// the few number formats the commands share.
#ifndef TOOLS_APEDEMUX_RENDER_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_OUTPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Every byte the tool prints on standard output goes through Emit (text) or
// the JsonDocument. Once a write has failed (a full disk, a closed pipe)
// nothing more is written and OutputFailed() stays true; the commands stop at
// their next row. Text ends its lines with "\n"; written to a file or a pipe
// on Windows, each becomes "\r\n", as Windows programs write text. A JSON
// document keeps "\n" everywhere: it is data, the same bytes on every
// platform.
void Emit(const std::string& text);
bool OutputFailed();
// Flushes standard output; false when any write to it failed.
bool FlushOutput();
// Why the write failed: "No space left on device".
std::string OutputFailureText();
// Whether it failed because the reader of a pipe has gone: no failure to
// report, the tool just ends.
bool OutputReaderGone();

// Every line the tool prints on standard error goes through EmitError
// (|text| ends with its newline, or is a progress line's "\r..."), so that
// names show on a Windows console; its lines end as Emit's do.
void EmitError(const std::string& text);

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

// One JSON document on standard output, written as it is made, in the layout
// of an indented dump:
//   {"command": C, "files": [ENTRY, ...], "summary": S (verify), "ok": B}
// Each entry is an object whose members are written one at a time, arrays of
// rows element by element. Text that is not UTF-8 shows its stray bytes as
// U+FFFD; a file name keeps its identity through FileMember.
class JsonDocument {
 public:
  // |command| empty: null, for a command line that names none.
  explicit JsonDocument(const std::string& command);
  void BeginFile();
  void Member(const std::string& key, const Json& value);
  // "file": |name| readable (stray bytes as U+FFFD), and, when |name| is not
  // valid UTF-8, "fileHex": its bytes in hex, so that two names never read
  // the same.
  void FileMember(const std::string& name);
  void BeginArray(const std::string& key);
  void Element(const Json& value);
  void EndArray();
  void EndFile();
  // Ends the document with, when given, the top-level "summary", then "ok"
  // and, when given, "error".
  void Finish(bool ok, const Json& error = nullptr, const Json& summary = nullptr);
  // Ends the document with the members of |members| (an object, in its
  // order) at the top level after "files", then "ok".
  void FinishWith(const Json& members, bool ok);

 private:
  void MemberPrefix(const std::string& key);
  void End(const Json& members, bool ok, const Json& error);
  bool firstFile_ = true;
  bool firstMember_ = true;
  bool firstElement_ = true;
};

// A name (a path, a word of the command line) as text output shows it: one
// line, no byte of it raw to the terminal. A control character is escaped as
// "\n", "\t", "\r" or "\x1b" (C1 controls as their bytes, "\xc2\x9b"), a
// byte that is not part of valid UTF-8 as "\xfe", and a backslash, where a
// name can hold one (not on Windows, where it parts the folders), is doubled.
// Everything else, letters of any script included, is shown as it is.
std::string ShownName(const std::string& name);
// Text that is no name (a tag's value) escaped the same way, its backslashes
// doubled on every platform.
std::string ShownText(const std::string& text);
// The bytes of |text|'s first |characters| characters (a byte that is not
// part of valid UTF-8 counts as one).
size_t Utf8PrefixBytes(const std::string& text, size_t characters);
// Whether |text| is valid UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF).
bool IsUtf8(const std::string& text);

// The shortest decimal text that reads back as |value|: "4.8", "16".
std::string ShortestDecimal(double value);
// 100-nanosecond ticks as seconds, exactly: 16000000 -> "1.6", -1 -> "-0.0000001".
std::string TicksAsSeconds(int64_t ticks);
// |blocks| at |sampleRate| as seconds with six decimals, rounded: 156556 at
// 44100 -> "3.550023"; "-" for a sample rate of 0.
std::string BlocksAsSeconds(uint64_t blocks, uint32_t sampleRate);
// The same as a number, or null for a sample rate of 0.
Json BlocksAsSecondsJson(uint64_t blocks, uint32_t sampleRate);
// "0x0020"
std::string Hex16(uint32_t value);
// "0x20455041"
std::string Hex32(uint32_t value);
// "1a2b3c4d"
std::string Crc32Text(uint32_t value);
// "96 0f b8 0b 20 00"
std::string HexBytes(const uint8_t* bytes, size_t n, const char* separator);
std::string HexBytes(const std::vector<uint8_t>& bytes, const char* separator);
// The four bytes of a code, low byte first, as text: 0x20455041 -> "APE ".
std::string FourCCText(uint32_t code);
// The decimal digits of |v|: 0 -> 1, 10 -> 2.
size_t Digits(uint64_t v);
// "1 frame", "3 frames"
std::string Counted(uint64_t n, const char* one, const char* many);

#endif  // TOOLS_APEDEMUX_RENDER_OUTPUT_H
