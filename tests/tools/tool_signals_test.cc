// apedemux as a parent runs it: signals, a pipe whose reader has gone, a
// file size limit, files that appear in its packet folder while it runs.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/tools/tool_runner.h"

namespace {

using Json = nlohmann::json;

std::string Counted(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// ---------------------------------------------------------------------------
// The tool as a parent runs it: signals, a pipe whose reader has gone, a
// file size limit, files that appear in its packet folder while it runs.

// How the parent sets the tool up: signals it ignores (as nohup and a
// shell's trap '' do), standard output a pipe whose reader has already gone,
// a limit on the size of the files it writes (RLIMIT_FSIZE, SIGXFSZ ignored:
// a write past it fails with "File too large", whoever runs the test). Each
// time more lines of standard output have come, |onLines| is called.
struct ChildSetup {
  std::vector<int> ignored;
  bool readerGone = false;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::function<void(pid_t)> onLines;
};

struct ChildRun {
  int status = 0;  // as waitpid gives it
  std::string out;
  std::string err;
};

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

ChildRun RunChild(const std::string& dir, const std::vector<std::string>& args, const ChildSetup& setup) {
  ChildRun run;
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  std::vector<char*> argv = {const_cast<char*>(APEDEMUX_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (setup.readerGone) close(out[0]);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // What this test process was given is not the tool's: every signal
    // starts at its default, then the row's are ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
    for (const int s : setup.ignored) signal(s, SIG_IGN);
    if (setup.fileSizeLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(APEDEMUX_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (!setup.readerGone) {
    char buffer[4096];
    size_t lines = 0;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
      run.out.append(buffer, static_cast<size_t>(n));
      const size_t now = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
      if (now > lines && setup.onLines) setup.onLines(pid);
      lines = now;
    }
    close(out[0]);
  }
  run.err = ReadToEnd(err[0]);
  close(err[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

std::string Described(int status) {
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

// A folder of this process's own holding |name| as the demo stream writer
// makes it from |frames| frames of |frameBytes| bytes.
std::string WrittenStream(const std::string& folder, const std::string& name, const std::string& frames,
                          const std::string& frameBytes) {
  const std::string d = WorkDir() + "/" + folder;
  std::filesystem::create_directories(d);
  const std::string writer = "cd '" + d + "' && '" + APEDEMUX_WRITER_PATH + "' " + name + " " + frames + " " + frameBytes;
  EXPECT_EQ(std::system(writer.c_str()), 0);
  return d;
}

// One stream of 8 MiB under 2000 names (hard links: no room taken), far
// more than a run gets through before a signal.
constexpr int kManyFiles = 2000;
std::string ManyStreams() {
  static const std::string dir = [] {
    const std::string d = WrittenStream("many", "f0000.ape", "128", "65536");
    for (int i = 1; i < kManyFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%04d.ape", i);
      std::filesystem::create_hard_link(d + "/f0000.ape", d + name);
    }
    return d;
  }();
  return dir;
}

// A folder holding many.ape, a stream of 100,000 frames of 16 bytes: its
// packets take far longer to write than a signal takes to come.
constexpr uint32_t kManyPackets = 100000;
std::string ManyPacketsDir() {
  static const std::string dir = WrittenStream("many-packets", "many.ape", "100000", "16");
  return dir;
}

// "packet-000123.bin": the name packets --out gives packet 123 of many.ape.
std::string ManyPacketName(uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "packet-%06u.bin", static_cast<unsigned>(index));
  return name;
}

// The names in |dir|, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every name in |dir| is a whole packet file of many.ape (the prefix and 16
// bytes); returns how many there are.
size_t ExpectWholePackets(const std::string& dir) {
  size_t written = 0;
  for (const std::string& name : Names(dir)) {
    EXPECT_EQ(name.rfind("packet-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".bin") << name;
    EXPECT_EQ(std::filesystem::file_size(dir + "/" + name), 24u) << name;
    ++written;
  }
  return written;
}

// A row's name as the test's.
template <typename Case>
std::string RowName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

// A signal in the middle of a long run (SIGINT as Ctrl-C sends it, SIGTERM
// as kill and a service manager do, SIGHUP when the terminal closes): the
// workers stop, the lines printed so far stand, the summary says how far it
// got (the JSON document closed and whole), every packet file is whole and
// none is left under a temporary name, nothing goes to standard error but
// the packets' last line, and the exit code is 128 + the signal. A signal
// the parent ignores stays ignored: the run goes on to the next signal.
enum class Stopped { kVerify, kVerifyJson, kPackets, kPacketsJson };

struct SignalCase {
  const char* name;
  Stopped run;
  std::vector<int> ignored;  // by the parent
  std::vector<int> signals;  // sent one a time, each once more lines have come
  int exitCode;
  const char* jobs = "2";  // verify's -j: at 1 the one worker hands its results over in batches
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
  EXPECT_EQ(last.rfind("verify: interrupted after " + std::to_string(checked) + " of " + std::to_string(kManyFiles) +
                           " files; " + Counted(checked) + " checked: " + std::to_string(checked) + " ok, 0 damaged",
                       0),
            0u)
      << last;
}

INSTANTIATE_TEST_SUITE_P(Runs, Signals, ::testing::ValuesIn(kSignalCases), RowName<SignalCase>);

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

// A file that appears in the packet folder while packets are written, under
// the name of a packet to come or under that packet's temporary name (the
// tool's name plus its process id and ".part"): the run stops there with
// one line naming it and exit code 1, and leaves that file as it is. The
// run is stopped (SIGSTOP) while the file is made, so that the packet is
// surely still to come.
struct AppearingCase {
  const char* name;
  bool temporary;
};

const AppearingCase kAppearingCases[] = {{"UnderThePacketName", false}, {"UnderTheTemporaryName", true}};

void PrintTo(const AppearingCase& c, std::ostream* os) { *os << c.name; }

class PacketFolder : public ::testing::TestWithParam<AppearingCase> {};

TEST_P(PacketFolder, AFileThatAppearsIsNeverReplaced) {
  const AppearingCase& c = GetParam();
  const std::string dir = ManyPacketsDir();
  const std::string out = dir + "/" + c.name;
  const std::string theirs = "a file of someone else's\n";
  std::string made;  // its name
  uint32_t next = 0;  // the packet it stands in the way of
  ChildSetup setup;
  setup.onLines = [&](pid_t pid) {
    if (!made.empty()) return;
    kill(pid, SIGSTOP);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    // The packet after the last one written may be under way: the one
    // after that is not.
    for (const std::string& name : Names(out)) {
      if (name.rfind("packet-", 0) == 0 && name.size() == ManyPacketName(0).size()) {
        next = std::max<uint32_t>(next, static_cast<uint32_t>(std::stoul(name.substr(7, 6))) + 2);
      }
    }
    made = ManyPacketName(next) + (c.temporary ? "." + std::to_string(pid) + ".part" : "");
    WriteText(out + "/" + made, theirs);
    kill(pid, SIGCONT);
  };
  const ChildRun run = RunChild(dir, {"packets", "many.ape", "--out", c.name}, setup);
  ASSERT_FALSE(made.empty());
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, "apedemux: many.ape: " + std::string(c.name) + "/" + made +
                         ": a file that this run did not write is there; it is left as it is\n");
  EXPECT_EQ(ReadText(out + "/" + made), theirs);
  std::filesystem::remove(out + "/" + made);
  EXPECT_EQ(ExpectWholePackets(out), next);
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Runs, PacketFolder, ::testing::ValuesIn(kAppearingCases), RowName<AppearingCase>);

// A second run into a folder that a run is writing into fails at once,
// naming the lock (which a run that crashed leaves behind), and the first
// run's packets are its own.
TEST(PacketFolderLock, ASecondRunFailsAtOnce) {
  const std::string dir = ManyPacketsDir();
  ToolRun second;
  bool ran = false;
  ChildSetup setup;
  setup.onLines = [&](pid_t pid) {
    if (ran) return;
    ran = true;
    kill(pid, SIGSTOP);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    second = RunTool(dir, "packets many.ape --out shared");
    kill(pid, SIGCONT);
    kill(pid, SIGINT);
  };
  const ChildRun first = RunChild(dir, {"packets", "many.ape", "--out", "shared"}, setup);
  ASSERT_TRUE(ran);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err,
            "apedemux: many.ape: shared: another run is writing packets into the folder, or one ended without "
            "finishing (its lock shared/apedemux.lock is there: remove it if no run is)\n");
  ASSERT_TRUE(WIFEXITED(first.status)) << Described(first.status);
  EXPECT_EQ(WEXITSTATUS(first.status), 130);
  ExpectWholePackets(dir + "/shared");  // the lock gone with the first run
  std::filesystem::remove_all(dir + "/shared");
}

// A packet that cannot be written says why, in the system's words: here a
// limit on the size of files, which holds whoever runs the test; the folder
// is left without the packet's temporary file and without the lock. The
// limit, 1 MiB, is below the first packet (2 MiB) and above the log that
// valgrind writes when memcheck follows the tool, which it holds for too.
TEST(PacketFolderLock, AFailedWriteNamesItsReason) {
  const std::string dir = WrittenStream("large-frames", "large.ape", "2", "2097152");
  const std::string out = WorkDir() + "/too-large";
  ChildSetup setup;
  setup.fileSizeLimit = 1 << 20;
  const ChildRun run = RunChild(dir, {"packets", "large.ape", "--out", out}, setup);
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, "apedemux: large.ape: " + out + "/packet-0.bin: cannot write: File too large\n");
  EXPECT_EQ(Names(out), std::vector<std::string>());
}

}  // namespace
