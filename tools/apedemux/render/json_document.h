// The JSON document a command writes on standard output with --json.
#ifndef TOOLS_APEDEMUX_RENDER_JSON_DOCUMENT_H
#define TOOLS_APEDEMUX_RENDER_JSON_DOCUMENT_H

#include <string>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// One JSON document on standard output, written as it is made, in the layout
// of an indented dump:
//   {"command": C, "files": [ENTRY, ...], "summary": S (verify), "ok": B}
// Each entry is an object whose members are written one at a time, arrays of
// rows element by element. An entry's members are held until its end, or
// its first array (whose rows go out as they come), and then written at
// once: an entry that an exception (a shortage of memory) left unfinished
// before then is never written, and the next one, or the document's end,
// follows as if it had not begun. Text that is not UTF-8 shows its stray
// bytes as U+FFFD; a file name keeps its identity through FileMember.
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
  // |json| written, or held with the entry's members.
  void Put(const std::string& json);
  // The entry held so far written.
  void Release();
  std::string held_;
  bool holding_ = false;
  bool firstFile_ = true;
  bool firstMember_ = true;
  bool firstElement_ = true;
};

#endif  // TOOLS_APEDEMUX_RENDER_JSON_DOCUMENT_H
