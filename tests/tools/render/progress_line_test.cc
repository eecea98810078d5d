// The progress line called directly, its bytes read back as a terminal shows
// them: a line redrawn shorter than the one before leaves nothing of it, the
// erase blanks the whole line and a line never drawn is never erased; and
// verify's text for it.
#include "tools/apedemux/render/progress_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include "tests/tools/terminal.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/verify_run_output.h"

namespace {

// What |draw| writes to standard error, and with |output| to standard
// output too, the two in the order written.
std::string StandardErrorOf(const std::function<void()>& draw, bool output = false) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "";
  const int saved = dup(2);
  const int savedOutput = output ? dup(1) : -1;
  dup2(pipeEnds[1], 2);
  if (output) dup2(pipeEnds[1], 1);
  draw();
  dup2(saved, 2);
  close(saved);
  if (output) {
    dup2(savedOutput, 1);
    close(savedOutput);
  }
  close(pipeEnds[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  return bytes;
}

// Shortened for a narrow terminal: the least needed part first, the later
// of two equally needed, then the one part left cut.
struct FitCase {
  const char* label;
  std::vector<ProgressPart> parts;
  size_t columns;
  const char* fitted;
};

const std::vector<ProgressPart> kVerifyParts = {
    {"verify: ", 1}, {"10 of 12 files", 4}, {", 5.0 of 9.0 MB", 2}, {", 50.0 MB/s", 0}, {", 3 s left", 3}};

const FitCase kFits[] = {
    {"all of it, just fitting", kVerifyParts, 58, "verify: 10 of 12 files, 5.0 of 9.0 MB, 50.0 MB/s, 3 s left"},
    {"one short: the rate dropped", kVerifyParts, 57, "verify: 10 of 12 files, 5.0 of 9.0 MB, 3 s left"},
    {"then the command's name", kVerifyParts, 46, "10 of 12 files, 5.0 of 9.0 MB, 3 s left"},
    {"then the bytes", kVerifyParts, 38, "10 of 12 files, 3 s left"},
    {"then the time left", kVerifyParts, 23, "10 of 12 files"},
    {"the files done cut", kVerifyParts, 5, "10 of"},
    {"no column", kVerifyParts, 0, ""},
    {"equally needed: the later dropped", {{"a", 1}, {"b", 1}, {"c", 1}}, 2, "ab"},
    {"no part", {}, 10, ""},
};

TEST(ProgressLine, FittedToTheColumns) {
  for (const FitCase& c : kFits) EXPECT_EQ(FittedProgress(c.parts, c.columns), c.fitted) << c.label;
}

TEST(ProgressLine, ShorterLineLeavesNothingOfTheLongerAndTheEraseBlanksTheLine) {
  const ColumnsVariable wide("200");  // standard error is a pipe here, of no width
  const std::vector<std::string> texts = {
      "verify: 10 of 12 files, 5.0 of 9.0 MB, 50.0 MB/s, 0 s left",
      "verify: 11 of 12 files, 6.0 of 9.0 MB, 5.0 MB/s",
      "verify: 12 of 12 files, 9.0 of 9.0 MB, 120.5 MB/s",
      "v",
  };
  const std::string tty = StandardErrorOf([&] {
    ProgressLine line(true);
    for (const std::string& t : texts) line.Draw(t, true);
    line.Erase();
    line.Draw("after the erase", true);
  });  // the line's end erases it again
  const std::vector<Redraw> redraws = Redraws(tty);
  // Each erase ends with a carriage return of its own.
  ASSERT_EQ(redraws.size(), texts.size() + 5) << tty;
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(redraws[i].written, texts[i]);
    EXPECT_EQ(redraws[i].shown, texts[i]) << "what is left of the line before";
  }
  EXPECT_EQ(redraws[texts.size()].shown, "");
  EXPECT_EQ(redraws[texts.size() + 1].shown, "");
  EXPECT_EQ(redraws[texts.size() + 2].shown, "after the erase");
  EXPECT_EQ(redraws[texts.size() + 3].shown, "");
  EXPECT_EQ(redraws.back().shown, "");
  EXPECT_EQ(tty.back(), '\r');  // the cursor back at the line's start
}

// A line never drawn is never erased: an erase, and the line's end, write
// nothing until a draw has put something on the terminal.
TEST(ProgressLine, NothingDrawnNothingErased) {
  const std::string tty = StandardErrorOf([] {
    ProgressLine line(true);
    line.Erase();
  });
  EXPECT_EQ(tty, "");
}

// verify's progress: the rate over the seconds so far, and the time left at
// that rate once a byte was read and while bytes are left; the files found
// so far while the walk goes on, and no total of bytes nor time left
// before the walk has told every file's size.
struct ProgressTextCase {
  const char* label;
  bool walkEnded;
  uint64_t bytesRead;
  std::optional<uint64_t> totalBytes;
  double seconds;
  const char* text;
};

const ProgressTextCase kProgressTexts[] = {
    {"a rate and the time left at it", true, 6000000, 15000000, 2.0,
     "verify: 3 of 12 files, 6.0 of 15.0 MB, 3.0 MB/s, 3 s left"},
    {"no byte read yet: no time left", true, 0, 15000000, 1.5, "verify: 3 of 12 files, 0.0 of 15.0 MB, 0.0 MB/s"},
    {"no time gone yet: no rate", true, 6000000, 15000000, 0.0, "verify: 3 of 12 files, 6.0 of 15.0 MB, 0.0 MB/s"},
    {"every byte read: no time left", true, 15000000, 15000000, 5.0,
     "verify: 3 of 12 files, 15.0 of 15.0 MB, 3.0 MB/s"},
    {"the walk under way", false, 6000000, std::nullopt, 2.0, "verify: 3 of 12 files found so far, 6.0 MB, 3.0 MB/s"},
    {"the walk ended without the sizes", true, 6000000, std::nullopt, 2.0, "verify: 3 of 12 files, 6.0 MB, 3.0 MB/s"},
};

TEST(ProgressLine, VerifyTellsItsRateAndTimeLeft) {
  Summary s;
  s.files = 3;
  s.planned = 12;
  for (const ProgressTextCase& c : kProgressTexts) {
    std::string text;
    for (const ProgressPart& p : ProgressText(s, c.walkEnded, c.bytesRead, c.totalBytes, c.seconds)) text += p.text;
    EXPECT_EQ(text, c.text) << c.label;
  }
}

// The line on a clock of the test's own: new text at most every 100 ms,
// counted from the text taken last; between, a line on the terminal stays as
// it is, and one an erase cleared is drawn again with the text taken last,
// fitted to the terminal's width as it is then.
std::chrono::steady_clock::time_point gNow;

std::chrono::steady_clock::time_point TestNow() { return gNow; }

enum class Step { kDraw, kForce, kErase };

struct ClockStep {
  int ms;  // on the test's clock
  Step step;
  const char* text;     // drawn
  const char* columns;  // COLUMNS
  const char* written;  // by the step
};

const ClockStep kClockSteps[] = {
    {0, Step::kDraw, "one", "200", "\rone"},
    {50, Step::kDraw, "two", "200", ""},  // on the terminal, not due: it stays
    {60, Step::kErase, "", "200", "\r   \r"},
    {60, Step::kDraw, "three", "200", "\rone"},  // cleared, not due: the text taken last
    {99, Step::kDraw, "four", "200", ""},
    {100, Step::kDraw, "five", "200", "\rfive"},  // 100 ms after "one", not after its redraw
    {120, Step::kErase, "", "200", "\r    \r"},
    {130, Step::kDraw, "six", "3", "\rfi"},  // refitted to a narrower terminal
    {140, Step::kForce, "seven", "200", "\rseven"},
    {200, Step::kDraw, "eight", "200", ""},  // 60 ms after the forced one
    {240, Step::kDraw, "nine", "200", "\rnine "},
};

TEST(ProgressLine, NewTextTenTimesASecondTheLastDrawnAgainBetween) {
  gNow = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  const auto start = gNow;
  ProgressLine line(true, TestNow);
  for (const ClockStep& s : kClockSteps) {
    gNow = start + std::chrono::milliseconds(s.ms);
    const ColumnsVariable columns(s.columns);
    const std::string written = StandardErrorOf([&] {
      if (s.step == Step::kErase) {
        line.Erase();
      } else {
        line.Draw(s.text, s.step == Step::kForce);
      }
    });
    EXPECT_EQ(written, s.written) << "at " << s.ms << " ms, " << s.text;
  }
  const std::string end = StandardErrorOf([&] { line.Erase(); });
  EXPECT_EQ(end, "\r    \r");
}

// While a line is shown, standard output erases it just before each write
// of its bytes, and only then; once the line is gone, nothing erases.
TEST(ProgressLine, StandardOutputErasesItJustBeforeItsWrites) {
  ASSERT_FALSE(OutputFailed());
  const ColumnsVariable wide("200");
  const std::string taken = "verify: 1 of 2 files, 0.1 MB";
  const std::string blank = "\r" + std::string(taken.size(), ' ') + "\r";
  std::fflush(stdout);
  const std::string tty = StandardErrorOf(
      [&] {
        {
          ProgressLine line(true, TestNow);  // a clock that stands still: no new text after the first
          line.Draw("verify: 1 of 2 files");
          Emit("a.ape: ok\n");
          Emit("b.ape: ok\n");
          line.Draw(taken, true);  // drawn while the lines wait to be written
          FlushOutput();
          line.Draw("verify: 2 of 2 files");
          FlushOutput();  // nothing held: no erase
        }
        Emit("verify: 2 files checked\n");
        FlushOutput();
      },
      true);
  EXPECT_EQ(tty, "\rverify: 1 of 2 files\r" + taken + blank + "a.ape: ok\nb.ape: ok\n\r" + taken + blank +
                     "verify: 2 files checked\n");
}

TEST(ProgressLine, NotShownWritesNothing) {
  const std::string tty = StandardErrorOf([] {
    ProgressLine line(false);
    line.Draw("verify: 1 of 2 files", true);
    line.Erase();
  });
  EXPECT_EQ(tty, "");
}

}  // namespace
