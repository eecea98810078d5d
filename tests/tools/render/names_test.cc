// A file name is data, not text to trust: in text output one file is one
// line and no byte of its name reaches the terminal raw; in JSON a name that
// is not UTF-8 keeps its identity.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/tools/tool_runner.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

struct NameCase {
  const char* label;
  std::string name;
  std::string shown;
  bool utf8;
};

const NameCase kNames[] = {
    {"plain", "Album/01 Song.ape", "Album/01 Song.ape", true},
    {"letters of any script", "Caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.ape", "Caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.ape", true},
    {"newline forging a line", "x.ape\nx.ape: ok (MD5 matches)", "x.ape\\nx.ape: ok (MD5 matches)", true},
    {"tab and carriage return", "a\tb\rc.ape", "a\\tb\\rc.ape", true},
    {"escape sequence", "red\x1b[31m.ape", "red\\x1b[31m.ape", true},
    {"delete", "del\x7f.ape", "del\\x7f.ape", true},
    {"C1 control, the one-byte CSI", "csi\xc2\x9b" "31m.ape", "csi\\xc2\\x9b31m.ape", true},
    {"backslash doubled, so \\n stays apart from a newline", "back\\n.ape", "back\\\\n.ape", true},
    {"stray byte", "bad\xfe.ape", "bad\\xfe.ape", false},
    {"overlong slash", "over\xc0\xaf.ape", "over\\xc0\\xaf.ape", false},
    {"surrogate half", "half\xed\xa0\x80.ape", "half\\xed\\xa0\\x80.ape", false},
    {"cut sequence at the end", "cut\xe6\x97", "cut\\xe6\\x97", false},
    {"past U+10FFFF", "big\xf4\x90\x80\x80", "big\\xf4\\x90\\x80\\x80", false},
    // Every other form that is no UTF-8, each beside the valid character at
    // its edge: a code point in more bytes than it needs, a surrogate, past
    // U+10FFFF, a lead byte whose continuation is cut by another character,
    // a continuation byte that follows no lead.
    {"overlong slash of 3 bytes", "over\xe0\x80\xaf.ape", "over\\xe0\\x80\\xaf.ape", false},
    {"overlong slash of 4 bytes", "over\xf0\x80\x80\xaf.ape", "over\\xf0\\x80\\x80\\xaf.ape", false},
    {"overlong U+007F of 2 bytes", "over\xc1\xbf.ape", "over\\xc1\\xbf.ape", false},
    {"overlong U+07FF of 3 bytes", "over\xe0\x9f\xbf.ape", "over\\xe0\\x9f\\xbf.ape", false},
    {"U+0800, the first of 3 bytes", "a\xe0\xa0\x80.ape", "a\xe0\xa0\x80.ape", true},
    {"overlong U+FFFF of 4 bytes", "over\xf0\x8f\xbf\xbf.ape", "over\\xf0\\x8f\\xbf\\xbf.ape", false},
    {"U+10000, the first of 4 bytes", "a\xf0\x90\x80\x80.ape", "a\xf0\x90\x80\x80.ape", true},
    {"U+D7FF before the surrogates", "a\xed\x9f\xbf.ape", "a\xed\x9f\xbf.ape", true},
    {"the last surrogate U+DFFF", "half\xed\xbf\xbf.ape", "half\\xed\\xbf\\xbf.ape", false},
    {"U+E000 after the surrogates", "a\xee\x80\x80.ape", "a\xee\x80\x80.ape", true},
    {"lead byte 0xF5, past U+10FFFF", "big\xf5\x80\x80\x80", "big\\xf5\\x80\\x80\\x80", false},
    {"lead byte without its continuation", "lone\xc3" "a.ape", "lone\\xc3a.ape", false},
    {"lead byte followed by another lead", "a\xc3\xc3\xa9.ape", "a\\xc3\xc3\xa9.ape", false},
    {"lead byte of 3 cut after one continuation", "cut\xe6\x97" "a.ape", "cut\\xe6\\x97a.ape", false},
    {"stray continuation byte", "x\x80.ape", "x\\x80.ape", false},
    {"continuation byte after a whole character", "caf\xc3\xa9\xa9.ape", "caf\xc3\xa9\\xa9.ape", false},
    // Valid characters that would reorder the line or hide a part of it,
    // escaped as their bytes; their neighbours shown as they are.
    {"right-to-left override reversing the verdict", "evil\xe2\x80\xae" "gnp.ape", "evil\\xe2\\x80\\xaegnp.ape", true},
    {"left-to-right embedding U+202A", "a\xe2\x80\xaa.ape", "a\\xe2\\x80\\xaa.ape", true},
    {"narrow no-break space U+202F", "a\xe2\x80\xaf.ape", "a\xe2\x80\xaf.ape", true},
    {"marks U+061C U+200E U+200F", "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f.ape",
     "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f.ape", true},
    {"isolates U+2066 and U+2069", "\xe2\x81\xa6" "a\xe2\x81\xa9.ape", "\\xe2\\x81\\xa6a\\xe2\\x81\\xa9.ape", true},
    {"superscript zero U+2070", "\xe2\x81\xb0.ape", "\xe2\x81\xb0.ape", true},
    {"zero width space and joiner", "a\xe2\x80\x8b" "b\xe2\x80\x8d.ape", "a\\xe2\\x80\\x8bb\\xe2\\x80\\x8d.ape", true},
    {"hair space U+200A", "a\xe2\x80\x8a.ape", "a\xe2\x80\x8a.ape", true},
    {"word joiner and byte order mark", "a\xe2\x81\xa0" "b\xef\xbb\xbf.ape", "a\\xe2\\x81\\xa0b\\xef\\xbb\\xbf.ape", true},
    {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9.ape", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9.ape", true},
    {"hyphenation point U+2027", "a\xe2\x80\xa7.ape", "a\xe2\x80\xa7.ape", true},
    {"noncharacters U+FFFE and U+FFFF", "a\xef\xbf\xbe" "b\xef\xbf\xbf.ape", "a\\xef\\xbf\\xbeb\\xef\\xbf\\xbf.ape", true},
    {"replacement character U+FFFD", "a\xef\xbf\xbd.ape", "a\xef\xbf\xbd.ape", true},
    {"noncharacters U+FDD0 and U+FDEF", "a\xef\xb7\x90" "b\xef\xb7\xaf.ape", "a\\xef\\xb7\\x90b\\xef\\xb7\\xaf.ape", true},
    {"U+FDCF and U+FDF0 beside them", "a\xef\xb7\x8f" "b\xef\xb7\xb0.ape", "a\xef\xb7\x8f" "b\xef\xb7\xb0.ape", true},
    {"noncharacters ending planes 1 and 16", "a\xf0\x9f\xbf\xbe" "b\xf4\x8f\xbf\xbf",
     "a\\xf0\\x9f\\xbf\\xbeb\\xf4\\x8f\\xbf\\xbf", true},
    {"U+1FFFD before them", "a\xf0\x9f\xbf\xbd", "a\xf0\x9f\xbf\xbd", true},
};

TEST(ShownName, EscapesWhatCouldForgeOrReachTheTerminal) {
  for (const NameCase& c : kNames) {
    EXPECT_EQ(ShownName(c.name), c.shown) << c.label;
    EXPECT_EQ(IsUtf8(c.name), c.utf8) << c.label;
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Files whose names forge a line, carry ESC, differ only in a stray byte, or
// reverse the rest of the line: verify shows each as one line of its own,
// its JSON keeps the two stray-byte names apart and the reversing one as it
// is; an error message shows a name escaped too.
TEST(ToolNames, OneLineEachAndApartInJson) {
  const std::string dir = WorkDir() + "/names";
  std::filesystem::create_directories(dir);
  const Bytes demo = DemoStream();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"forged.ape\nforged.ape: ok (MD5 matches, 10 frames, 15.1 s)\nx.ape", "forged.ape\\nforged.ape: ok (MD5 matches, 10 frames, 15.1 s)\\nx.ape"},
      {"red\x1b[31m.ape", "red\\x1b[31m.ape"},
      {"stray\xfd.ape", "stray\\xfd.ape"},
      {"stray\xfe.ape", "stray\\xfe.ape"},
      {"evil\xe2\x80\xae" "gnp.ape", "evil\\xe2\\x80\\xaegnp.ape"},
  };
  for (const auto& f : files) WriteText(dir + "/" + f.first, std::string(demo.begin(), demo.end()));

  const ToolRun text = RunTool(dir, "verify .");
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.err, "");
  const std::vector<std::string> lines = Lines(text.out);
  ASSERT_EQ(lines.size(), files.size() + 1) << text.out;
  for (const auto& f : files) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "./" + f.second + ": ok (MD5 matches, 10 frames, 15.1 s)"),
              lines.end())
        << f.second << "\n" << text.out;
  }
  for (char c : text.out) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7f)) << "raw byte " << static_cast<int>(b);
  }

  const ToolRun json = RunTool(dir, "--json verify .");
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  std::set<std::string> names;
  for (const nlohmann::json& entry : doc["files"]) {
    const std::string file = entry["file"].get<std::string>();
    const std::string hex = entry.contains("fileHex") ? entry["fileHex"].get<std::string>() : "";
    EXPECT_EQ(hex.empty(), file.find("stray") == std::string::npos) << file;
    names.insert(file + "|" + hex);
  }
  EXPECT_EQ(names.size(), files.size());
  EXPECT_EQ(names.count("./stray\xef\xbf\xbd.ape|2e2f7374726179fe2e617065"), 1u);
  EXPECT_EQ(names.count("./evil\xe2\x80\xae" "gnp.ape|"), 1u) << "a valid name stands in JSON as it is";

  // The shell expands the pattern to the one name that holds ESC.
  const ToolRun info = RunTool(dir, "info red*");
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out.substr(0, info.out.find('\n')), "red\\x1b[31m.ape");
  WriteText(dir + "/bad\x1b.bin", "not a stream");
  const ToolRun rejected = RunTool(dir, "frames bad*.bin");
  EXPECT_EQ(rejected.exitCode, 1);
  EXPECT_EQ(rejected.err.rfind("apedemux: bad\\x1b.bin: ", 0), 0u) << rejected.err;
  WriteText(dir + "/over\xe2\x80\xae" "nib.bin", "not a stream");
  const ToolRun reversed = RunTool(dir, "frames over*.bin");
  EXPECT_EQ(reversed.exitCode, 1);
  EXPECT_EQ(reversed.err.rfind("apedemux: over\\xe2\\x80\\xaenib.bin: ", 0), 0u) << reversed.err;
}

}  // namespace
