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

// Files whose names forge a line, carry ESC, and differ only in a stray byte:
// verify shows each as one line of its own, and its JSON keeps the two
// stray-byte names apart; an error message shows a name escaped too.
TEST(ToolNames, OneLineEachAndApartInJson) {
  const std::string dir = WorkDir() + "/names";
  std::filesystem::create_directories(dir);
  const Bytes demo = DemoStream();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"forged.ape\nforged.ape: ok (MD5 matches, 10 frames, 15.1 s)\nx.ape", "forged.ape\\nforged.ape: ok (MD5 matches, 10 frames, 15.1 s)\\nx.ape"},
      {"red\x1b[31m.ape", "red\\x1b[31m.ape"},
      {"stray\xfd.ape", "stray\\xfd.ape"},
      {"stray\xfe.ape", "stray\\xfe.ape"},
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

  // The shell expands the pattern to the one name that holds ESC.
  const ToolRun info = RunTool(dir, "info red*");
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out.substr(0, info.out.find('\n')), "red\\x1b[31m.ape");
  WriteText(dir + "/bad\x1b.bin", "not a stream");
  const ToolRun rejected = RunTool(dir, "frames bad*.bin");
  EXPECT_EQ(rejected.exitCode, 1);
  EXPECT_EQ(rejected.err.rfind("apedemux: bad\\x1b.bin: ", 0), 0u) << rejected.err;
}

}  // namespace
