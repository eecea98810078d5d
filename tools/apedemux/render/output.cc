/*
 * Sends text and JSON to standard output and errors to standard error, and lays out tables, fields
 * and the JSON document on the way, besides giving the number forms. Table and Fields go through
 * Emit, JsonDocument through EmitJson, and both end in Write, which tries the console first and
 * std::cout after it. The first failure on standard output is remembered for the whole process and
 * later output is dropped; callers learn of it from OutputFailed or FlushOutput. Utf8Sequence is
 * the one decoder behind the escaping, cutting and checking of text.
 */
#include "tools/apedemux/render/output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/paths.h"

namespace {

// The process-wide mark of failed output: empty means that no write has failed, so a failure has
// to store a text that is not empty.
std::string& FailureReason() {
  static std::string reason;
  return reason;
}

bool& ReaderGone() {
  static bool gone = false;
  return gone;
}

// Copies errno first, since the calls that follow may change it. The fixed text covers a stream
// that failed without setting errno.
void NoteFailure() {
  const int error = errno;
  FailureReason() = error != 0 ? std::strerror(error) : "the write failed";
  ReaderGone() = IsClosedPipe(error);
}

// Judges by the first character alone, so "-", the sign for no value, and "4 items" both count as
// numbers.
bool IsNumeric(const std::string& cell) {
  if (cell.empty()) return false;
  const char c = cell[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+';
}

// |widths| sets the number of columns: a short row is filled up with blanks and surplus cells are
// dropped. A cell wider than its column is not cut but pushes the rest of its line to the right.
// Blanks at the end of the line are trimmed.
std::string Row(const std::vector<std::string>& row, const std::vector<size_t>& widths,
                const std::vector<bool>& left, const std::string& indent) {
  std::string line = indent;
  for (size_t i = 0; i < widths.size(); ++i) {
    const std::string cell = i < row.size() ? row[i] : "";
    const std::string pad(widths[i] > cell.size() ? widths[i] - cell.size() : 0, ' ');
    if (i > 0) line += "  ";
    line += left[i] ? cell + pad : pad + cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';
  return line;
}

// |json| dumped with an indent of two, every line after the first moved
// right by |depth| levels.
std::string Indented(const Json& json, int depth) {
  // The replace handler turns bytes that are not UTF-8 into U+FFFD, where the default one would
  // throw in the middle of the document. A newline inside a string is dumped as an escape, so each
  // real one found below belongs to the layout and can take the padding.
  const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace);
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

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
  // C0 and C1 could begin only overlong two-byte forms, and F5 and above only code points past
  // U+10FFFF, so none of them is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop reads on, so a sequence cut off by the end of the text counts as
  // invalid.
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    *cp = *cp << 6 | (byte(i + k) & 0x3F);
  }
  // Refuses what the bit patterns alone let through: overlong forms (E0 80 80 gives 0, below
  // 0x800), surrogates, and code points that are too high (F4 90 80 80 gives 0x110000).
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

void EscapeByte(uint8_t b, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  *out += kDigits[b >> 4];
  *out += kDigits[b & 0xF];
}

}  // namespace

namespace {

// Goes through the text one sequence at a time and copies the printable ones unchanged. With
// doubleBackslash, a backslash of the text becomes two, so it cannot be taken for the start of an
// escape made here.
std::string Escaped(const std::string& name, bool doubleBackslash) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(name, i, &cp);
    if (n == 0) {
      // Only the one stray byte is escaped and decoding resumes at the next, so valid text behind
      // it survives: the bytes FF 41 become \xff and then A.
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
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // A control character from U+0080 to U+009F takes two bytes in UTF-8, and each gets its own
      // escape: U+0085 becomes \xc2\x85.
      for (size_t k = 0; k < n; ++k) EscapeByte(static_cast<uint8_t>(name[i + k]), &out);
    } else {
      out.append(name, i, n);
    }
    i += n;
  }
  return out;
}

}  // namespace

// A name has its backslashes doubled only when BackslashMayBeInName() says so, whereas ShownText
// always doubles them.
std::string ShownName(const std::string& name) { return Escaped(name, BackslashMayBeInName()); }

std::string ShownText(const std::string& text) { return Escaped(text, true); }

size_t Utf8PrefixBytes(const std::string& text, size_t characters) {
  size_t i = 0;
  for (size_t c = 0; c < characters && i < text.size(); ++c) {
    uint32_t cp = 0;
    const size_t n = Utf8Sequence(text, i, &cp);
    // A stray byte counts as one character, so the loop always moves on; a valid sequence is taken
    // whole, so the cut never splits one.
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

namespace {

// |text| with each "\n" as "\r\n".
std::string WithCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Writes |bytes| to standard output as they are, or (|text|) with the
// platform's line ends where it is no console.
void Write(const std::string& bytes, bool text) {
  // After a failure nothing more is written, so later text cannot follow a gap in the output.
  if (!FailureReason().empty()) return;
  if (WriteToConsole(1, bytes)) return;
  // Cleared so that NoteFailure does not report an error left behind by some earlier call.
  errno = 0;
  if (text && TextLinesEndInCrlf()) {
    const std::string crlf = WithCrlf(bytes);
    std::cout.write(crlf.data(), static_cast<std::streamsize>(crlf.size()));
  } else {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!std::cout) NoteFailure();
}

// Passes false for |text|, so the newlines of the document are not turned into CRLF.
void EmitJson(const std::string& json) { Write(json, false); }

}  // namespace

void Emit(const std::string& text) { Write(text, true); }

// A failure here is not recorded: OutputFailed speaks of standard output alone.
void EmitError(const std::string& text) {
  if (WriteToConsole(2, text)) return;
  std::cerr << (TextLinesEndInCrlf() ? WithCrlf(text) : text);
  std::cerr.flush();
}

bool OutputFailed() { return !FailureReason().empty(); }

// Text may still sit in the stream's buffer after Write has returned, so a full disk or a closed
// pipe can first show here. Call it before reporting success.
bool FlushOutput() {
  if (OutputFailed()) return false;
  errno = 0;
  std::cout.flush();
  if (!std::cout) NoteFailure();
  return !OutputFailed();
}

std::string OutputFailureText() { return FailureReason(); }

bool OutputReaderGone() { return ReaderGone(); }

// Measures all rows before it prints the first, so the table has to be complete by then. One cell
// that is neither empty nor numeric sets its column to the left; empty cells have no say.
void Table::Print(const std::string& indent) const {
  std::vector<size_t> widths(header_.size());
  std::vector<bool> left(header_.size(), false);
  for (size_t i = 0; i < header_.size(); ++i) widths[i] = header_[i].size();
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
      if (!row[i].empty() && !IsNumeric(row[i])) left[i] = true;
    }
  }
  for (size_t column : left_) {
    if (column < left.size()) left[column] = true;
  }
  Emit(Row(header_, widths, left, indent));
  for (const auto& row : rows_) Emit(Row(row, widths, left, indent));
}

// A row goes out before the later ones are known, so the caller gives the widths and left-aligned
// columns in advance instead of having them measured as in Table. Sizes are read from the member
// header_, because the parameter has been moved from.
StreamedTable::StreamedTable(std::vector<std::string> header, std::vector<size_t> widths, std::vector<size_t> left)
    : header_(std::move(header)), widths_(std::move(widths)), leftAligned_(header_.size(), false) {
  // Makes it one width per column: surplus ones are dropped, and a missing one starts at 0 and is
  // then raised to its header's size.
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
    // Values start two blanks behind the longest name: with "comment" as the longest, "year" is
    // followed by 5.
    out += indent + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + '\n';
  }
  Emit(out);
}

// Leaves the object and its "files" array open. Finish or FinishWith has to close them, or the
// output is not valid JSON.
JsonDocument::JsonDocument(const std::string& command) {
  const Json name = command.empty() ? Json(nullptr) : Json(command);
  EmitJson("{\n  \"command\": " + name.dump() + ",\n  \"files\": [");
}

// A comma is written in front of an item, not behind it, since it is not yet known whether another
// follows. The three "first" flags tell whether one is due, and each is set again where its list
// begins.
void JsonDocument::BeginFile() {
  EmitJson(firstFile_ ? "\n    {" : ",\n    {");
  firstFile_ = false;
  firstMember_ = true;
}

void JsonDocument::MemberPrefix(const std::string& key) {
  EmitJson((firstMember_ ? "\n      " : ",\n      ") + Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) +
       ": ");
  firstMember_ = false;
}

void JsonDocument::Member(const std::string& key, const Json& value) {
  MemberPrefix(key);
  // Depth 3 matches the six blanks in front of a member; Element passes 4 for its eight.
  EmitJson(Indented(value, 3));
}

void JsonDocument::FileMember(const std::string& name) {
  Member("file", name);
  if (!IsUtf8(name)) Member("fileHex", HexBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size(), ""));
}

void JsonDocument::BeginArray(const std::string& key) {
  MemberPrefix(key);
  EmitJson("[");
  firstElement_ = true;
}

void JsonDocument::Element(const Json& value) {
  EmitJson((firstElement_ ? "\n        " : ",\n        ") + Indented(value, 4));
  firstElement_ = false;
}

// An array without elements closes as [] on the same line, and EndFile does likewise for an entry
// without members.
void JsonDocument::EndArray() { EmitJson(firstElement_ ? "]" : "\n      ]"); }

void JsonDocument::EndFile() { EmitJson(firstMember_ ? "}" : "\n    }"); }

void JsonDocument::Finish(bool ok, const Json& error, const Json& summary) {
  Json members = Json::object();
  if (!summary.is_null()) members["summary"] = summary;
  End(members, ok, error);
}

void JsonDocument::FinishWith(const Json& members, bool ok) { End(members, ok, nullptr); }

void JsonDocument::End(const Json& members, bool ok, const Json& error) {
  // firstFile_ still being true means that no entry was begun, so the array closes as [].
  std::string end = firstFile_ ? "]" : "\n  ]";
  for (const auto& [key, value] : members.items()) {
    end += ",\n  " + Json(key).dump() + ": " + Indented(value, 1);
  }
  end += ",\n  \"ok\": ";
  end += ok ? "true" : "false";
  if (!error.is_null()) end += ",\n  \"error\": " + Indented(error, 1);
  end += "\n}\n";
  EmitJson(end);
}

std::string ShortestDecimal(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string TicksAsSeconds(int64_t ticks) {
  const bool negative = ticks < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ticks) : static_cast<uint64_t>(ticks);
  std::string fraction = std::to_string(magnitude % 10000000);
  // Without the zeros in front, 1 tick would read 0.1 and not 0.0000001.
  fraction.insert(0, 7 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  return (negative ? "-" : "") + std::to_string(magnitude / 10000000) + "." + fraction;
}

std::string BlocksAsSeconds(uint64_t blocks, uint32_t sampleRate) {
  if (sampleRate == 0) return "-";
  uint64_t whole = blocks / sampleRate;
  // The remainder is below 2^32, so the product stays below 2^52.
  uint64_t micro = ((blocks % sampleRate) * 1000000 + sampleRate / 2) / sampleRate;
  // Can happen only at rates of 2000000 and up, where the last block of a second rounds to the
  // next one.
  if (micro == 1000000) {
    ++whole;
    micro = 0;
  }
  std::string fraction = std::to_string(micro);
  fraction.insert(0, 6 - fraction.size(), '0');
  return std::to_string(whole) + "." + fraction;
}

Json BlocksAsSecondsJson(uint64_t blocks, uint32_t sampleRate) {
  if (sampleRate == 0) return nullptr;
  return static_cast<double>(blocks) / static_cast<double>(sampleRate);
}

std::string Hex16(uint32_t value) {
  char text[16];
  // The mask keeps the text at four digits: 0x12345 gives 0x2345.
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

// The separator stands between bytes, not after the last; an empty one runs the digits together,
// as FileMember needs.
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
    // A byte from 0x80 up fails the range test below whether char is signed or not, and so becomes
    // a dot.
    const char c = static_cast<char>(code >> (8 * i) & 0xFF);
    out += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return out;
}

std::string Counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

size_t Digits(uint64_t v) { return std::to_string(v).size(); }
