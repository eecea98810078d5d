// Running the built tool as a parent does, for the tests that watch it from
// outside: its signals' dispositions, a pipe whose reader has gone, a file
// size limit; and the streams and folders those runs work on.
#ifndef TESTS_TOOLS_CHILD_RUN_H
#define TESTS_TOOLS_CHILD_RUN_H

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// How the parent sets the tool up: signals it ignores (as nohup and a
// shell's trap '' do), standard output a pipe whose reader has already gone,
// a pipe that is never read (|filledFirst|: full before the tool starts, so
// that its first write takes nothing and blocks), a non-blocking pipe (O_NONBLOCK on the open
// pipe the tool inherits) or a file (|outputFile|, "/dev/full"), a limit on
// the size of the files it writes (RLIMIT_FSIZE; SIGXFSZ ignored unless
// |fileSizeSignalDefault|: a write past it then fails with "File too large",
// whoever runs the test), a limit on the files it may hold open
// (RLIMIT_NOFILE), a system that makes no unnamed file
// (|unnamedFilesRefused|: open with O_TMPFILE fails with EOPNOTSUPP, as on a
// file system without them). |beforeReading| is called once the tool runs,
// before any of its output is read; each time more lines of standard output
// have come, |onLines|.
struct ChildSetup {
  std::vector<int> ignored;
  bool readerGone = false;
  bool neverRead = false;
  bool filledFirst = false;
  bool nonBlocking = false;
  std::string outputFile;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t openFileLimit = RLIM_INFINITY;
  bool fileSizeSignalDefault = false;
  bool unnamedFilesRefused = false;
  // The names of one file each checked as a file of its own
  // (APEDEMUX_TEST_EVERY_NAME), so that the hard links of ManyStreams and
  // their kin stand for as many files; false: as a user's run.
  bool everyName = true;
  std::function<void(pid_t)> beforeReading;
  std::function<void(pid_t)> onLines;
};

struct ChildRun {
  int status = 0;  // as waitpid gives it
  bool hung = false;  // still running past the hang guard, then killed
  std::string out;
  std::string err;
};

// Every signal that the tool catches to end its work, reset to its default
// in the child before the row's are ignored.
extern const std::vector<int> kCaughtSignals;

// Waits until the first thread of |pid| sleeps in a write or in a wait for a
// descriptor to take more (write, writev, poll), or the process has ended: a
// condition polled every millisecond, false only past a generous hang guard.
bool WaitUntilStuckOnOutput(pid_t pid);

// Runs the tool with |args| in |dir| as |setup| says, to its end.
ChildRun RunChild(const std::string& dir, const std::vector<std::string>& args, const ChildSetup& setup);
// "exit code 3", "ended by signal Terminated".
std::string Described(int status);
// A folder of this process's own holding |name| as the demo stream writer
// makes it from |frames| frames of |frameBytes| bytes.
std::string WrittenStream(const std::string& folder, const std::string& name, const std::string& frames,
                          const std::string& frameBytes);
// One stream of 8 MiB under kManyFiles names (hard links: no room taken),
// far more than a run gets through before a signal.
constexpr int kManyFiles = 2000;
std::string ManyStreams();
// A folder holding many.ape, a stream of kManyPackets frames of 16 bytes:
// its packets take far longer to write than a signal takes to come.
constexpr uint32_t kManyPackets = 100000;
std::string ManyPacketsDir();
// "packet-000123.bin": the name packets --out gives packet 123 of many.ape.
std::string ManyPacketName(uint32_t index);
// The names in |dir|, sorted.
std::vector<std::string> Names(const std::string& dir);
// Every name in |dir| is a whole packet file of many.ape (the prefix and 16
// bytes); returns how many there are.
size_t ExpectWholePackets(const std::string& dir);

// A row's name as the test's.
template <typename Case>
std::string RowName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

#endif  // TESTS_TOOLS_CHILD_RUN_H
