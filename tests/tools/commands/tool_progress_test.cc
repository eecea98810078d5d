// apedemux's progress line, with standard error on a pseudo-terminal.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/terminal.h"
#include "tests/tools/tool_runner.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

// A terminal wide enough for every line whole, whatever COLUMNS says.
constexpr unsigned short kWide = 200;

// The tool with standard error on a pseudo-terminal and standard output in
// a file: the progress line is on the terminal alone, each redraw leaves
// nothing of the line before, and the last thing sent blanks the line.
void ExpectProgressOnTerminal(const std::string& dir, const std::string& args, const std::vector<std::string>& shown,
                              const char* notShown) {
  SCOPED_TRACE(args);
  static int n = 0;
  const std::string out = WorkDir() + "/progress-" + std::to_string(n++);
  std::vector<std::string> argv = {APEDEMUX_PATH};
  for (size_t at = 0; at < args.size();) {
    const size_t space = args.find(' ', at);
    std::string word = args.substr(at, space == std::string::npos ? std::string::npos : space - at);
    if (word == "OUT") word = out;
    argv.push_back(word);
    at = space == std::string::npos ? args.size() : space + 1;
  }
  const TerminalRun run = RunOnTerminal(dir, argv, out + ".stdout", kWide);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  size_t at = 0;
  for (const std::string& s : shown) {
    at = run.tty.find(s, at);
    ASSERT_NE(at, std::string::npos) << s << "\n" << run.tty;
  }
  EXPECT_EQ(ReadText(out + ".stdout").find(notShown), std::string::npos);
  if (shown.empty()) {
    EXPECT_EQ(run.tty, "");
    return;
  }
  const std::vector<Redraw> redraws = Redraws(run.tty);
  ASSERT_FALSE(redraws.empty()) << run.tty;
  for (const Redraw& r : redraws) {
    EXPECT_EQ(r.shown, r.written) << "what is left of the line before";
    EXPECT_EQ(r.written.find("inf"), std::string::npos) << r.written;
    EXPECT_EQ(r.written.find("nan"), std::string::npos) << r.written;
  }
  EXPECT_EQ(redraws.back().shown, "") << "the line is erased at the end";
  EXPECT_EQ(run.tty.back(), '\r');
}

TEST(ToolProgress, OnStandardErrorWhenItIsATerminal) {
  ExpectProgressOnTerminal(FixtureDir(), "packets demo.ape --out OUT",
                           {"writing packet 1 of 10", "writing packet 10 of 10"}, "writing");
  ExpectProgressOnTerminal(FixtureDir(), "verify -j 1 tree", {"verify: ", " of 7 files, ", " MB, "}, "files, ");
  ExpectProgressOnTerminal(FixtureDir(), "--json verify tree", {}, "files, ");
}

// The line within the terminal's width as the terminal tells it, else as
// COLUMNS names it, else 80: no redraw reaches the last column (past it the
// next character would wrap onto a row below, out of a carriage return's
// reach), and the erase leaves every row blank. A terminal's own width wins
// over COLUMNS.
struct WidthCase {
  const char* label;
  unsigned short columns;       // the terminal's; 0 for one that tells none
  const char* columnsVariable;  // COLUMNS; nullptr for none
  size_t widest;                // the longest line allowed
  std::vector<std::string> args;   // OUT: a folder of the row's own
  std::vector<std::string> shown;  // each written by some redraw, in order
  const char* notShown;            // written by none
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.label; }

const WidthCase kWidths[] = {
    {"verify at 20 columns", 20, "200", 19, {"verify", "-j", "1", "tree"}, {" of 7 files"}, " MB"},
    {"verify at 80 columns", 80, "30", 79, {"verify", "-j", "1", "tree"}, {"verify: ", " of 7 files, ", " MB, ", " MB/s"}, "\n"},
    {"packets at 20 columns", 20, "200", 19, {"packets", "demo.ape", "--out", "OUT"}, {"packet 1 of 10", "packet 10 of 10"}, "writing"},
    // "writing packet 1 of 10" is 22 characters: it would reach the last column.
    {"packets at 22 columns", 22, "200", 21, {"packets", "demo.ape", "--out", "OUT"}, {"packet 1 of 10"}, "writing"},
    {"packets at 80 columns", 80, "20", 79, {"packets", "demo.ape", "--out", "OUT"},
     {"apedemux: writing packet 1 of 10", "apedemux: writing packet 10 of 10"}, "\n"},
    {"no width told: COLUMNS", 0, "20", 19, {"verify", "-j", "1", "tree"}, {" of 7 files"}, " MB"},
    {"no width told, no COLUMNS: 80", 0, nullptr, 79, {"verify", "-j", "1", "tree"}, {"verify: ", " MB/s"}, "\n"},
};

class ToolProgressWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ToolProgressWidth, NeverWrapsAndTheEraseLeavesNothing) {
  const WidthCase& c = GetParam();
  const std::string out = WorkDir() + "/progress-width-" + CaseName(c.label);
  std::vector<std::string> argv = {APEDEMUX_PATH};
  for (const std::string& word : c.args) argv.push_back(word == "OUT" ? out : word);
  const ColumnsVariable variable(c.columnsVariable);
  const TerminalRun run = RunOnTerminal(FixtureDir(), argv, out + ".stdout", c.columns);
  std::filesystem::remove_all(out);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  const std::vector<Redraw> redraws = Redraws(run.tty);
  ASSERT_FALSE(redraws.empty()) << run.tty;
  size_t at = 0;
  for (const std::string& s : c.shown) {
    at = run.tty.find(s, at);
    ASSERT_NE(at, std::string::npos) << s << "\n" << run.tty;
  }
  for (const Redraw& r : redraws) {
    EXPECT_LE(r.reach, c.widest) << r.written;
    EXPECT_EQ(r.written.find(c.notShown), std::string::npos) << r.written;
  }
  EXPECT_EQ(Screen(run.tty, c.widest + 1), std::vector<std::string>{""}) << "rows left on the terminal\n" << run.tty;
}

std::string WidthCaseName(const ::testing::TestParamInfo<WidthCase>& row) { return CaseName(row.param.label); }

INSTANTIATE_TEST_SUITE_P(Terminals, ToolProgressWidth, ::testing::ValuesIn(kWidths), WidthCaseName);

// Whether the file system here keeps |path|'s zeros as a hole (else the
// caller skips: a large file would be written whole).
bool KeptAsAHole(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_blocks) * 512 < (uint64_t{1} << 20);
}

// The summary's line of |out|; its rate, when its time (as printed) is past
// a tenth of a second, and none when it is short of one.
std::string SummaryLine(const std::string& out) {
  // The summary's line: the last that counts the files checked (a note on
  // the MD5 may follow it).
  size_t at = out.rfind(" checked: ");
  at = at == std::string::npos ? std::string::npos : out.rfind("verify: ", at);
  const size_t end = at == std::string::npos ? std::string::npos : out.find('\n', at);
  const std::string line = at == std::string::npos ? "" : out.substr(at, end == std::string::npos ? end : end - at + 1);
  static const std::regex timed(R"( in ([0-9]+\.[0-9]+) s( \([0-9]+\.[0-9] MB/s\))?\n$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(line, m, timed)) << line;
  if (m.empty()) return line;
  const double seconds = std::stod(m[1].str());
  if (seconds > 0.1) {
    EXPECT_TRUE(m[2].matched) << "a run of " << seconds << " s has its rate: " << line;
  } else if (seconds < 0.1) {
    EXPECT_FALSE(m[2].matched) << "a run of " << seconds << " s has no rate: " << line;
  }
  return line;
}

// The line moves while a large file is read: bytes read so far, before the
// file is done; no time left before a byte was read (no rate to divide by).
// The first file is 256 MiB of frames kept as a hole, so that its MD5 takes
// several redraws. The summary counts the file's bytes once, though the
// head and the tail of the file are read twice.
TEST(ToolProgress, MovesWithinALargeFile) {
  const std::string dir = WorkDir() + "/progress-slow";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteSparseStream(dir + "/a.ape", 2, 128u << 20));
  WriteText(dir + "/b.ape", ReadText(FixtureDir() + "/demo.ape"));
  if (!KeptAsAHole(dir + "/a.ape")) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "the file system here keeps no holes";
  }
  const std::string out = WorkDir() + "/progress-slow";
  const TerminalRun run =
      RunOnTerminal(dir, {APEDEMUX_PATH, "verify", "-j", "1", "a.ape", "b.ape"}, out + ".stdout", kWide);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;  // a.ape stores no MD5: it fails, whatever its line
  const std::vector<Redraw> redraws = Redraws(run.tty);
  ASSERT_FALSE(redraws.empty()) << run.tty;
  static const std::regex within(R"(^verify: 0 of 2 files, ([0-9]+\.[0-9]) of 268\.5 MB, )");
  bool moved = false;
  for (const Redraw& r : redraws) {
    EXPECT_EQ(r.shown, r.written) << "what is left of the line before";
    EXPECT_EQ(r.written.find("inf"), std::string::npos) << r.written;
    EXPECT_EQ(r.written.find("nan"), std::string::npos) << r.written;
    std::smatch m;
    if (!std::regex_search(r.written, m, within)) continue;
    if (m[1].str() == "0.0") {
      EXPECT_EQ(r.written.find(" s left"), std::string::npos) << r.written;
    }
    moved = moved || m[1].str() != "0.0";
  }
  EXPECT_TRUE(moved) << "no line showed a byte of the first file before it was done:\n" << run.tty;
  EXPECT_EQ(redraws.back().shown, "");
  EXPECT_NE(SummaryLine(ReadText(out + ".stdout")).find(" unreadable; 268.5 MB in "), std::string::npos);
}

// The summary counts the bytes read, each file's up to its size, not the
// files' sizes.
struct SummaryCase {
  const char* label;
  uint32_t frames, frameBytes;  // the stream written, kept as a hole where it can be
  const char* counted;          // the summary, up to its time
};

const SummaryCase kSummaryCases[] = {
    // The module cannot take a stream past 4 GiB: its head and its tail are
    // read, none of its frames.
    {"5 GiB not taken, its frames never read", 5, 1u << 30,
     "verify: 1 file checked: 0 ok, 0 damaged, 0 without MD5, 1 not taken, 0 unreadable; 0.1 MB in "},
    // The parse reads the seek table of 2 MB, and the MD5 reads it again.
    {"a seek table read twice, counted once", 500000, 16,
     "verify: 1 file checked: 0 ok, 1 damaged, 0 without MD5, 0 not taken, 0 unreadable; 10.0 MB in "},
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.label; }

class ToolSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(ToolSummary, CountsTheBytesRead) {
  const SummaryCase& c = GetParam();
  const std::string dir = WorkDir() + "/summary-bytes";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteSparseStream(dir + "/s.ape", c.frames, c.frameBytes));
  if (uint64_t{c.frames} * c.frameBytes > (uint64_t{1} << 30) && !KeptAsAHole(dir + "/s.ape")) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "the file system here keeps no holes";
  }
  const ToolRun run = RunTool(dir, "verify s.ape");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(SummaryLine(run.out).rfind(c.counted, 0), 0u) << run.out;
}

std::string SummaryCaseName(const ::testing::TestParamInfo<SummaryCase>& row) { return CaseName(row.param.label); }

INSTANTIATE_TEST_SUITE_P(Files, ToolSummary, ::testing::ValuesIn(kSummaryCases), SummaryCaseName);

}  // namespace
