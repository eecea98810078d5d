// apedemux as a parent runs it: signals, and a pipe whose reader has gone.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/tools/child_run.h"
#include "tests/tools/tool_runner.h"

namespace {

using Json = nlohmann::json;

std::string Counted(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// A signal in the middle of a long run (SIGINT as Ctrl-C sends it, SIGTERM
// as kill and a service manager do, SIGHUP when the terminal closes,
// SIGQUIT from Ctrl-\\, SIGUSR1, SIGUSR2 and SIGALRM as scripts and timers
// send them; for packets --out also where the system makes no unnamed file,
// and packets go under a temporary name first): the
// workers stop, the lines printed so far stand, the summary says how far it
// got (the JSON document closed and whole, and not ok), every packet file is
// whole and none is left under a temporary name, nothing goes to standard
// error but the packets' last line, and the exit code is 128 + the signal. A
// signal the parent ignores stays ignored: the run goes on to the next signal.
enum class Stopped { kVerify, kVerifyJson, kPackets, kPacketsJson };

struct SignalCase {
  const char* name;
  Stopped run;
  std::vector<int> ignored;  // by the parent
  std::vector<int> signals;  // sent one a time, each once more lines have come
  int exitCode;
  const char* jobs = "2";  // verify's -j: at 1 the one worker hands its results over in batches
  bool unnamedFilesRefused = false;
};

const SignalCase kSignalCases[] = {
    {"VerifySigint", Stopped::kVerify, {}, {SIGINT}, 130},
    {"VerifySigterm", Stopped::kVerify, {}, {SIGTERM}, 143},
    {"VerifySighup", Stopped::kVerify, {}, {SIGHUP}, 129},
    {"VerifyJsonSigterm", Stopped::kVerifyJson, {}, {SIGTERM}, 143},
    {"VerifyJsonSighup", Stopped::kVerifyJson, {}, {SIGHUP}, 129},
    {"VerifyOneJobSigint", Stopped::kVerify, {}, {SIGINT}, 130, "1"},
    {"VerifyJsonOneJobSigterm", Stopped::kVerifyJson, {}, {SIGTERM}, 143, "1"},
    {"PacketsSigint", Stopped::kPackets, {}, {SIGINT}, 130},
    {"PacketsSigterm", Stopped::kPackets, {}, {SIGTERM}, 143},
    {"PacketsSighup", Stopped::kPackets, {}, {SIGHUP}, 129},
    {"PacketsJsonSigterm", Stopped::kPacketsJson, {}, {SIGTERM}, 143},
    {"PacketsSigquit", Stopped::kPackets, {}, {SIGQUIT}, 131},
    {"PacketsSigusr1", Stopped::kPackets, {}, {SIGUSR1}, 138},
    {"PacketsSigusr2", Stopped::kPackets, {}, {SIGUSR2}, 140},
    {"PacketsSigalrm", Stopped::kPackets, {}, {SIGALRM}, 142},
    {"PacketsWithoutUnnamedFilesSigquit", Stopped::kPackets, {}, {SIGQUIT}, 131, "2", true},
    {"PacketsWithoutUnnamedFilesSigusr1", Stopped::kPackets, {}, {SIGUSR1}, 138, "2", true},
    {"VerifyJsonSigquit", Stopped::kVerifyJson, {}, {SIGQUIT}, 131},
    {"VerifyJsonSigusr1", Stopped::kVerifyJson, {}, {SIGUSR1}, 138},
    {"VerifySigusr2", Stopped::kVerify, {}, {SIGUSR2}, 140},
    {"VerifySigalrm", Stopped::kVerify, {}, {SIGALRM}, 142},
    // nohup: SIGHUP ignored; a shell's trap '' INT.
    {"VerifyNohup", Stopped::kVerify, {SIGHUP}, {SIGHUP, SIGINT}, 130},
    {"VerifyTrapInt", Stopped::kVerify, {SIGINT}, {SIGINT, SIGTERM}, 143},
    {"PacketsNohup", Stopped::kPackets, {SIGHUP}, {SIGHUP, SIGTERM}, 143},
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, StopTheRunAndSayHowFarItGot) {
  const SignalCase& c = GetParam();
  const bool packets = c.run == Stopped::kPackets || c.run == Stopped::kPacketsJson;
  const std::string dir = packets ? ManyPacketsDir() : ManyStreams();
  std::vector<std::string> args = {"verify", "-j", c.jobs, dir};
  if (c.run == Stopped::kVerifyJson) args.insert(args.begin(), "--json");
  if (packets) args = {"packets", "many.ape", "--out", c.name};
  if (c.run == Stopped::kPacketsJson) args.insert(args.begin(), "--json");
  ChildSetup setup;
  setup.ignored = c.ignored;
  setup.unnamedFilesRefused = c.unnamedFilesRefused;
  size_t sent = 0;
  setup.onLines = [&](pid_t pid) {
    if (sent < c.signals.size()) kill(pid, c.signals[sent++]);
  };
  const ChildRun run = RunChild(dir, args, setup);
  ASSERT_EQ(sent, c.signals.size()) << "the run ended before every signal was sent\n" << run.out;
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode);
  if (packets) {
    const size_t written = ExpectWholePackets(dir + "/" + c.name);
    EXPECT_LT(written, kManyPackets);
    EXPECT_EQ(run.err, "apedemux: many.ape: interrupted: " + std::to_string(written) + " of 100000 packets written to " +
                           c.name + "\n");
    if (c.run == Stopped::kPacketsJson) {
      const Json doc = Json::parse(run.out, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
      EXPECT_EQ(OnlyFile(doc).at("interrupted"), true);
      EXPECT_EQ(OnlyFile(doc).at("ok"), false);
      EXPECT_EQ(doc.at("ok"), false);
      EXPECT_EQ(OnlyFile(doc).at("packets").size(), written);
    }
    return;
  }
  EXPECT_EQ(run.err, "");
  if (c.run == Stopped::kVerifyJson) {
    const Json doc = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
    EXPECT_EQ(doc.at("ok"), false);
    EXPECT_EQ(doc.at("summary").at("interrupted"), true);
    EXPECT_EQ(doc.at("summary").at("files"), doc.at("files").size());
    EXPECT_LT(doc.at("files").size(), static_cast<size_t>(kManyFiles));
    return;
  }
  const std::string& text = run.out;
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  ASSERT_GE(lines, 2u) << text;
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  const size_t checked = lines - 1;
  EXPECT_LT(checked, static_cast<size_t>(kManyFiles));
  // The walk stops with the checks: the files found by then, at least
  // those checked, at most all there are.
  std::smatch found;
  ASSERT_TRUE(std::regex_search(last, found, std::regex("^verify: interrupted after ([0-9]+) of ([0-9]+) files; ")))
      << last;
  EXPECT_EQ(std::stoul(found[1]), checked) << last;
  EXPECT_GE(std::stoul(found[2]), checked) << last;
  EXPECT_LE(std::stoul(found[2]), static_cast<size_t>(kManyFiles)) << last;
  EXPECT_EQ(last.substr(found[0].length()).rfind(Counted(checked) + " checked: " + std::to_string(checked) +
                                                     " ok, 0 damaged",
                                                 0),
            0u)
      << last;
}

INSTANTIATE_TEST_SUITE_P(Runs, Signals, ::testing::ValuesIn(kSignalCases), RowName<SignalCase>);

// A signal while standard output is a pipe that nobody reads (a stuck
// reader: `timeout ... | reader`, a service manager stopping the tool): the
// write that blocks returns, the tool ends with 128 + the signal (the hang
// guard alone bounds the wait), and packets --out leaves whole packets and
// no lock. The signal comes once the tool sleeps in its write: one that the
// pipe took a part of before it was full, or one that it took nothing of
// (the pipe full before the tool started), which a write restarted after the
// signal would wait in for ever.
struct BlockedCase {
  const char* name;
  bool packets;  // else verify --json
  int signal;
  int exitCode;
  bool filledFirst;
};

const BlockedCase kBlockedCases[] = {
    {"PacketsSigterm", true, SIGTERM, 143, false},
    {"PacketsSigint", true, SIGINT, 130, false},
    {"VerifyJsonSigterm", false, SIGTERM, 143, false},
    {"VerifyJsonSighup", false, SIGHUP, 129, false},
    {"PacketsSigtermPipeFullFirst", true, SIGTERM, 143, true},
    {"VerifyJsonSigtermPipeFullFirst", false, SIGTERM, 143, true},
};

void PrintTo(const BlockedCase& c, std::ostream* os) { *os << c.name; }

class BlockedOutput : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedOutput, ASignalStillEndsTheRun) {
  const BlockedCase& c = GetParam();
  const std::string dir = c.packets ? ManyPacketsDir() : ManyStreams();
  const std::string out = std::string("blocked-") + c.name;
  std::vector<std::string> args = {"--json", "verify", "-j", "2", dir};
  if (c.packets) args = {"packets", "many.ape", "--out", out};
  ChildSetup setup;
  setup.neverRead = true;
  setup.filledFirst = c.filledFirst;
  bool stuck = false;
  setup.beforeReading = [&](pid_t pid) {
    stuck = WaitUntilStuckOnOutput(pid);
    kill(pid, c.signal);
  };
  const ChildRun run = RunChild(dir, args, setup);
  ASSERT_TRUE(stuck);
  ASSERT_FALSE(run.hung) << "still running past the hang guard after the signal";
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode);
  if (!c.packets) {
    EXPECT_EQ(run.err, "");
    return;
  }
  const size_t written = ExpectWholePackets(dir + "/" + out);
  EXPECT_EQ(run.err, "apedemux: many.ape: interrupted: " + std::to_string(written) + " of 100000 packets written to " +
                         out + "\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, BlockedOutput, ::testing::ValuesIn(kBlockedCases), RowName<BlockedCase>);

// A standard output that the parent left non-blocking: each time it is full
// the tool waits until it takes more, and every line comes, as to a blocking
// one. The reader starts once the tool waits.
struct NonBlockingCase {
  const char* name;
  std::vector<std::string> args;
};

const NonBlockingCase kNonBlockingCases[] = {
    {"Frames", {"frames", "many.ape"}},
    {"PacketsJson", {"--json", "packets", "many.ape"}},
};

void PrintTo(const NonBlockingCase& c, std::ostream* os) { *os << c.name; }

class NonBlockingOutput : public ::testing::TestWithParam<NonBlockingCase> {};

TEST_P(NonBlockingOutput, EveryLineComes) {
  const NonBlockingCase& c = GetParam();
  const std::string dir = ManyPacketsDir();
  ChildSetup blocking;
  const ChildRun expected = RunChild(dir, c.args, blocking);
  ASSERT_TRUE(WIFEXITED(expected.status) && WEXITSTATUS(expected.status) == 0) << Described(expected.status);
  ASSERT_GT(std::count(expected.out.begin(), expected.out.end(), '\n'), kManyPackets);
  ChildSetup setup;
  setup.nonBlocking = true;
  bool stuck = false;
  setup.beforeReading = [&](pid_t pid) { stuck = WaitUntilStuckOnOutput(pid); };
  const ChildRun run = RunChild(dir, c.args, setup);
  EXPECT_TRUE(stuck);
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == expected.out) << run.out.size() << " bytes of " << expected.out.size();
}

INSTANTIATE_TEST_SUITE_P(Runs, NonBlockingOutput, ::testing::ValuesIn(kNonBlockingCases), RowName<NonBlockingCase>);

// A folder of 1000 names of the demo stream (hard links): verify's JSON
// document of it takes 1.5 MB, checked at once.
std::string ManyDemoStreams() {
  static const std::string dir = [] {
    const std::string d = WorkDir() + "/many-demo";
    std::filesystem::create_directories(d);
    for (int i = 0; i < 1000; ++i) {
      const std::string name = d + "/d" + std::to_string(i) + ".ape";
      if (!std::filesystem::exists(name)) std::filesystem::create_hard_link(FixtureDir() + "/demo.ape", name);
    }
    return d;
  }();
  return dir;
}

// A document that standard output cannot take whole (a full disk, a limit
// on the size of files with SIGXFSZ at its default or ignored): the tool
// says so on standard error and exits 1, and what was written is the
// document's own first bytes, none lost before the failure. The limit,
// 1 MiB, is above the log that valgrind writes when memcheck follows the
// tool, which it holds for too.
struct CutCase {
  const char* name;
  bool full;  // /dev/full, else a file under the size limit
  bool fileSizeSignalDefault;
  const char* reason;
};

const CutCase kCutCases[] = {
    {"FullDisk", true, false, "No space left on device"},
    {"FileSizeLimit", false, true, "File too large"},
    {"FileSizeLimitSignalIgnored", false, false, "File too large"},
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutDocument : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutDocument, SaysSoAndFails) {
  const CutCase& c = GetParam();
  constexpr rlim_t kLimit = 1 << 20;
  const std::vector<std::string> args = {"--json", "verify", ManyDemoStreams()};
  const ChildRun whole = RunChild(FixtureDir(), args, ChildSetup{});
  ASSERT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << Described(whole.status);
  ASSERT_GT(whole.out.size(), kLimit);
  ChildSetup setup;
  setup.outputFile = c.full ? "/dev/full" : WorkDir() + "/cut-" + c.name + ".json";
  if (!c.full) {
    setup.fileSizeLimit = kLimit;
    setup.fileSizeSignalDefault = c.fileSizeSignalDefault;
  }
  const ChildRun run = RunChild(FixtureDir(), args, setup);
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, std::string("apedemux: cannot write to standard output: ") + c.reason + "\n");
  if (!c.full) {
    EXPECT_EQ(ReadText(setup.outputFile), whole.out.substr(0, kLimit));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CutDocument, ::testing::ValuesIn(kCutCases), RowName<CutCase>);

// The reader of standard output gone (`| head` done): the tool ends quietly
// with exit code 141, whether SIGPIPE is at its default or the parent
// ignores it (a shell's trap '' PIPE); packets --out leaves its folder as a
// finished run does, the lock gone.
struct ClosedPipeCase {
  const char* name;
  std::vector<std::string> args;
  bool ignored;  // SIGPIPE, by the parent
};

const ClosedPipeCase kClosedPipeCases[] = {
    {"Verify", {"verify", "tree"}, false},
    {"VerifyTrapPipe", {"verify", "tree"}, true},
    {"VerifyJsonTrapPipe", {"--json", "verify", "tree"}, true},
    {"Packets", {"packets", "demo.ape", "--out", "OUT"}, false},
    {"PacketsTrapPipe", {"packets", "demo.ape", "--out", "OUT"}, true},
};

void PrintTo(const ClosedPipeCase& c, std::ostream* os) { *os << c.name; }

class ClosedPipe : public ::testing::TestWithParam<ClosedPipeCase> {};

TEST_P(ClosedPipe, EndsQuietlyWith141) {
  const ClosedPipeCase& c = GetParam();
  const std::string out = WorkDir() + "/closed-pipe-" + c.name;
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "OUT") a = out;
  }
  ChildSetup setup;
  setup.readerGone = true;
  if (c.ignored) setup.ignored = {SIGPIPE};
  const ChildRun run = RunChild(FixtureDir(), args, setup);
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 141);
  EXPECT_EQ(run.err, "");
  if (std::filesystem::exists(out)) {
    for (const std::string& name : Names(out)) EXPECT_EQ(name.substr(name.size() - 4), ".bin") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ClosedPipe, ::testing::ValuesIn(kClosedPipeCases), RowName<ClosedPipeCase>);

// A signal in the middle of verify --manifest saves what was checked: each
// file whose line came holds its record, read whole at the run's time; a
// file not reached keeps the record it had (one of a walk alone, never read,
// for a later run; none at all for a first run); no file is said to be
// missing, since the walk was cut short; the exit code is the signal's. The
// tool is stopped (SIGSTOP) at its first line, the signal sent, then let go.
struct ManifestSignalCase {
  const char* name;
  bool walkedBefore;  // a run with --budget 0s wrote the manifest first
  int signal;
  int exitCode;
};

const ManifestSignalCase kManifestSignalCases[] = {
    {"FirstRunSigterm", false, SIGTERM, 143},
    {"LaterRunSigterm", true, SIGTERM, 143},
    {"LaterRunSigint", true, SIGINT, 130},
    {"LaterRunSighup", true, SIGHUP, 129},
};

void PrintTo(const ManifestSignalCase& c, std::ostream* os) { *os << c.name; }

// The manifest's records: path to "HASH CHECKED".
std::map<std::string, std::string> ManifestRecords(const std::string& text) {
  std::map<std::string, std::string> records;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string hash, size, modified, verdict, checked, path;
    fields >> hash >> size >> modified >> verdict >> checked >> path;
    records[path] = hash.size() == 32 ? "hash " + checked : hash + " " + checked;
  }
  return records;
}

class ManifestSignals : public ::testing::TestWithParam<ManifestSignalCase> {};

TEST_P(ManifestSignals, SaveWhatWasChecked) {
  const ManifestSignalCase& c = GetParam();
  ManyStreams();
  const std::string manifest = std::string("manifest-") + c.name + ".txt";
  std::filesystem::remove(WorkDir() + "/" + manifest);
  if (c.walkedBefore) {
    setenv("APEDEMUX_TEST_NOW", "1767225600", 1);  // 2026-01-01
    const ToolRun walk = RunTool(WorkDir(), "verify --manifest " + manifest + " --budget 0s many");
    ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  }
  setenv("APEDEMUX_TEST_NOW", "1767312000", 1);  // 2026-01-02
  ChildSetup setup;
  bool sent = false;
  setup.onLines = [&](pid_t pid) {
    if (sent) return;
    sent = true;
    kill(pid, SIGSTOP);
    kill(pid, c.signal);
    kill(pid, SIGCONT);
  };
  const ChildRun run = RunChild(WorkDir(), {"verify", "-j", "2", "--manifest", manifest, "many"}, setup);
  unsetenv("APEDEMUX_TEST_NOW");
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("MISSING"), std::string::npos) << run.out;
  std::map<std::string, std::string> expected;
  if (c.walkedBefore) {
    for (int i = 0; i < kManyFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "many/f%04d.ape", i);
      expected[name] = "- 0";
    }
  }
  std::istringstream lines(run.out);
  size_t checked = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ok (");
    if (colon == std::string::npos) continue;
    expected[line.substr(0, colon)] = "hash 1767312000000000000";
    ++checked;
  }
  EXPECT_GT(checked, 0u);
  EXPECT_LT(checked, static_cast<size_t>(kManyFiles));
  EXPECT_EQ(ManifestRecords(ReadText(WorkDir() + "/" + manifest)), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, ManifestSignals, ::testing::ValuesIn(kManifestSignalCases), RowName<ManifestSignalCase>);

}  // namespace
