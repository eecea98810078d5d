// apedemux's progress line, with standard error on a pseudo-terminal.
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/terminal.h"
#include "tests/tools/tool_runner.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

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
  const TerminalRun run = RunOnTerminal(dir, argv, out + ".stdout");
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
  ExpectProgressOnTerminal(FixtureDir(), "verify -j 1 tree", {"verify: ", " of 7 files, ", " of 0.1 MB, "}, "files, ");
  ExpectProgressOnTerminal(FixtureDir(), "--json verify tree", {}, "files, ");
}

// While the first file is checked no byte is done yet: the line says so and
// gives no time left (no rate to divide by). The first file is 256 MiB of
// frames kept as a hole, so that its MD5 takes several redraws.
TEST(ToolProgress, NoTimeLeftBeforeTheFirstByte) {
  const std::string dir = WorkDir() + "/progress-slow";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteSparseStream(dir + "/a.ape", 2, 128u << 20));
  WriteText(dir + "/b.ape", ReadText(FixtureDir() + "/demo.ape"));
  struct stat st {};
  ASSERT_EQ(stat((dir + "/a.ape").c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 >= (uint64_t{1} << 20)) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "the file system here keeps no holes";
  }
  const std::string out = WorkDir() + "/progress-slow";
  const TerminalRun run = RunOnTerminal(dir, {APEDEMUX_PATH, "verify", "-j", "1", "a.ape", "b.ape"}, out + ".stdout");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;  // a.ape stores no MD5: it fails, whatever its line
  const std::vector<Redraw> redraws = Redraws(run.tty);
  ASSERT_FALSE(redraws.empty()) << run.tty;
  const std::string& first = redraws.front().written;
  EXPECT_EQ(first.rfind("verify: 0 of 2 files, 0.0 of 268.5 MB, 0.0 MB/s", 0), 0u) << first;
  EXPECT_EQ(first.find(" s left"), std::string::npos) << first;
  for (const Redraw& r : redraws) {
    EXPECT_EQ(r.shown, r.written) << "what is left of the line before";
    EXPECT_EQ(r.written.find("inf"), std::string::npos) << r.written;
  }
  EXPECT_EQ(redraws.back().shown, "");
}

}  // namespace
