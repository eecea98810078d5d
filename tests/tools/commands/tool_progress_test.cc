// apedemux's progress line, with standard error on a pseudo-terminal.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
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
  ExpectProgressOnTerminal(FixtureDir(), "verify -j 1 tree", {"verify: ", " of ", " files", " MB, "}, " MB, ");
  ExpectProgressOnTerminal(FixtureDir(), "--json verify tree", {}, " MB, ");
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
    // The files found so far while the walk goes on, all 7 once it has
    // ended: which one a redraw tells depends on how fast the walk is.
    {"verify at 20 columns", 20, "200", 19, {"verify", "-j", "1", "tree"}, {" of ", " files"}, " MB"},
    {"verify at 80 columns", 80, "30", 79, {"verify", "-j", "1", "tree"}, {"verify: ", " files", " MB, ", " MB/s"}, "\n"},
    {"packets at 20 columns", 20, "200", 19, {"packets", "demo.ape", "--out", "OUT"}, {"packet 1 of 10", "packet 10 of 10"}, "writing"},
    // "writing packet 1 of 10" is 22 characters: it would reach the last column.
    {"packets at 22 columns", 22, "200", 21, {"packets", "demo.ape", "--out", "OUT"}, {"packet 1 of 10"}, "writing"},
    {"packets at 80 columns", 80, "20", 79, {"packets", "demo.ape", "--out", "OUT"},
     {"apedemux: writing packet 1 of 10", "apedemux: writing packet 10 of 10"}, "\n"},
    {"no width told: COLUMNS", 0, "20", 19, {"verify", "-j", "1", "tree"}, {" of ", " files"}, " MB"},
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

// The progress line with the lines on the same terminal, as a user sees a
// run: every batch of result lines erases the line just before it and draws
// it again just after, so that it is on the terminal whenever results
// arrive; a line never lands on it; it fits the terminal; it is erased before
// the summary. The files are many and small, so that their batches come
// faster than the text is made new (ten times a second). The lines written
// one after another with no carriage return between are at least one batch;
// at -j 1 a batch holds at most 256 results (the reorder window), so a run
// of more is two batches with no redraw between; the files are more than
// twice as many.
struct BatchCase {
  const char* label;
  unsigned short columns;
  const char* jobs;
  size_t batchMost;  // the results a batch holds at most at |jobs|
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.label; }

const BatchCase kBatches[] = {
    {"600 files at 200 columns", 200, "1", 256},
    {"600 files at 20 columns", 20, "1", 256},
    // "0 of 600 files" is 14 characters, the shortest the files done can be:
    // every line is cut, one short of the last column.
    {"600 files at 14 columns", 14, "1", 256},
};

constexpr int kManyFiles = 600;

// kManyFiles copies of the demo stream, 000.ape and on, made once.
std::string ManyFiles() {
  static const std::string dir = [] {
    const std::string d = WorkDir() + "/progress-many";
    std::filesystem::create_directories(d);
    const std::string demo = ReadText(FixtureDir() + "/demo.ape");
    for (int i = 0; i < kManyFiles; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/%03d.ape", i);
      WriteText(d + name, demo);
    }
    return d;
  }();
  return dir;
}

class ToolProgressBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ToolProgressBatches, DrawnAgainAfterEveryBatch) {
  const BatchCase& c = GetParam();
  const ColumnsVariable variable(nullptr);
  const TerminalRun run = RunOnTerminal(ManyFiles(), {APEDEMUX_PATH, "verify", "-j", c.jobs, "."}, "", c.columns);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  const std::vector<TerminalPiece> pieces = Pieces(run.tty);
  static const std::regex result(R"(^\./[0-9]{3}\.ape: ok \(MD5 matches, )");
  static const std::regex summary(R"(^verify: [0-9]+ files checked: )");
  size_t summaryAt = 0;
  while (summaryAt < pieces.size() && !(pieces[summaryAt].line && std::regex_search(pieces[summaryAt].text, summary))) {
    ++summaryAt;
  }
  ASSERT_LT(summaryAt, pieces.size()) << run.tty;
  ASSERT_GT(summaryAt, 0u) << run.tty;
  int results = 0;
  for (size_t i = 0; i < summaryAt; ++i) {
    const TerminalPiece& p = pieces[i];
    if (!p.line) {
      EXPECT_LE(p.text.size(), c.columns - 1u) << "a redraw reaches the last column: " << p.text;
      continue;
    }
    EXPECT_TRUE(std::regex_search(p.text, result)) << "a line on the progress line: " << p.text;
    ++results;
    // The last line of a run: what follows is the line drawn again.
    if (pieces[i + 1].line && i + 1 < summaryAt) continue;
    size_t lines = 1;
    while (lines <= i && pieces[i - lines].line) ++lines;
    EXPECT_LE(lines, c.batchMost) << "lines " << results - lines + 1 << " to " << results
                                  << ": batches with no redraw between";
    EXPECT_TRUE(!pieces[i + 1].line && pieces[i + 1].Shown() != "")
        << "after line " << results << ", no redraw before what follows: " << pieces[i + 1].text;
  }
  EXPECT_EQ(results, kManyFiles) << run.tty;
  EXPECT_EQ(pieces[summaryAt - 1].Shown(), "") << "the line is erased before the summary";
  for (const std::string& row : Screen(run.tty, c.columns)) {
    EXPECT_EQ(row.find(" of 600 file"), std::string::npos) << "left on the terminal: " << row;
  }
}

std::string BatchCaseName(const ::testing::TestParamInfo<BatchCase>& row) { return CaseName(row.param.label); }

INSTANTIATE_TEST_SUITE_P(Terminals, ToolProgressBatches, ::testing::ValuesIn(kBatches), BatchCaseName);

// packets --out with its rows on the same terminal: they go out each time
// standard output's buffer fills, while the line is shown, and it is erased
// just before each such write and drawn again at the next packet; the rows
// never land on it (before, the head's line went out right behind it). A
// stream of 2000 packets fills the buffer many times over.
TEST(ToolProgress, PacketRowsNeverLandOnTheLine) {
  const std::string dir = WorkDir() + "/progress-packets";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteSparseStream(dir + "/s.ape", 2000, 16));
  const TerminalRun run = RunOnTerminal(dir, {APEDEMUX_PATH, "packets", "s.ape", "--out", "out"}, "", kWide);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  const std::vector<TerminalPiece> pieces = Pieces(run.tty);
  size_t lines = 0, runs = 0, redrawnAfter = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].line) continue;
    ++lines;
    EXPECT_EQ(pieces[i].text.find("writing packet"), std::string::npos) << "a line on the progress line: " << pieces[i].text;
    if (i + 1 < pieces.size() && pieces[i + 1].line) continue;
    ++runs;
    if (i + 1 < pieces.size() && !pieces[i + 1].line && pieces[i + 1].Shown() != "") ++redrawnAfter;
  }
  EXPECT_GT(lines, 2000u);
  EXPECT_GT(runs, 2u) << "the rows went out in one write";
  // The last run is written after the line's end.
  EXPECT_EQ(redrawnAfter, runs - 1) << "rows written with no redraw after them";
  for (const std::string& row : Screen(run.tty, kWide)) {
    EXPECT_EQ(row.find("writing packet"), std::string::npos) << "left on the terminal: " << row;
  }
}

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
