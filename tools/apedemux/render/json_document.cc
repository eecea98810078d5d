/*
 * Writes a JSON document piece by piece, so that long arrays need not be kept in memory. A file's
 * entry is first collected in held_ and goes out at EndFile or at the start of an array; an entry
 * still held when the next begins or the document ends is dropped. The flags for first file,
 * member and element decide where commas go.
 */
#include "tools/apedemux/render/json_document.h"

#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"

namespace {

// |json| dumped with an indent of two, every line after the first moved
// right by |depth| levels.
std::string Indented(const Json& json, int depth) {
  // Bytes that are not valid UTF-8 are replaced; the library's default would throw.
  const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace);
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    // Line breaks inside strings are escaped in the dump, so each one met here is layout.
    if (c == '\n') out += pad;
  }
  return out;
}

}  // namespace

JsonDocument::JsonDocument(const std::string& command) {
  const Json name = command.empty() ? Json(nullptr) : Json(command);
  EmitJson("{\n  \"command\": " + name.dump() + ",\n  \"files\": [");
}

void JsonDocument::Put(const std::string& json) {
  if (holding_) {
    held_ += json;
  } else {
    EmitJson(json);
  }
}

void JsonDocument::Release() {
  if (!holding_) return;
  holding_ = false;
  // Cleared only once an entry really goes out, so a dropped first entry leaves no leading comma.
  firstFile_ = false;
  EmitJson(held_);
}

void JsonDocument::BeginFile() {
  // What an entry left unfinished held goes; its room stays for the next.
  held_.clear();
  holding_ = true;
  held_ += firstFile_ ? "\n    {" : ",\n    {";
  firstMember_ = true;
}

void JsonDocument::MemberPrefix(const std::string& key) {
  Put((firstMember_ ? "\n      " : ",\n      ") + Json(key).dump(-1, ' ', false, Json::error_handler_t::replace) +
       ": ");
  firstMember_ = false;
}

void JsonDocument::Member(const std::string& key, const Json& value) {
  MemberPrefix(key);
  Put(Indented(value, 3));
}

void JsonDocument::FileMember(const std::string& name) {
  Member("file", name);
  // The hex keeps the exact bytes that the replacement in "file" loses.
  if (!IsUtf8(name)) Member("fileHex", HexBytes(reinterpret_cast<const uint8_t*>(name.data()), name.size(), ""));
}

void JsonDocument::BeginArray(const std::string& key) {
  MemberPrefix(key);
  Put("[");
  // Elements are emitted directly, so the held start of the entry must go out before them.
  Release();
  firstElement_ = true;
}

void JsonDocument::Element(const Json& value) {
  EmitJson((firstElement_ ? "\n        " : ",\n        ") + Indented(value, 4));
  firstElement_ = false;
}

void JsonDocument::EndArray() { EmitJson(firstElement_ ? "]" : "\n      ]"); }

void JsonDocument::EndFile() {
  Put(firstMember_ ? "}" : "\n    }");
  Release();
}

void JsonDocument::Finish(bool ok, const Json& error, const Json& summary) {
  Json members = Json::object();
  if (!summary.is_null()) members["summary"] = summary;
  End(members, ok, error);
}

void JsonDocument::FinishWith(const Json& members, bool ok) { End(members, ok, nullptr); }

void JsonDocument::End(const Json& members, bool ok, const Json& error) {
  // Drops an entry that was begun but never released, keeping the document well formed.
  holding_ = false;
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
