// The folder packets --out writes into, as a parent sees it: a file that
// appears there while the run writes is never replaced, a second run into
// the same folder fails at once, a failed write names its reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/tools/child_run.h"
#include "tests/tools/tool_runner.h"

namespace {

// A file that appears in the packet folder while packets are written, under
// the name of a packet to come or under that packet's temporary name (the
// tool's name plus its process id and ".part"), which the tool uses only
// where the system makes no unnamed file: a file in its way stops the run
// with one line naming it and exit code 1, and is left as it is; one under a
// temporary name the run does not use is no obstacle (the run goes on until
// it is interrupted). The run is stopped (SIGSTOP) while the file is made,
// so that the packet is surely still to come.
struct AppearingCase {
  const char* name;
  bool temporary;
  bool unnamedFilesRefused;
  bool inTheWay;
};

const AppearingCase kAppearingCases[] = {
    {"UnderThePacketName", false, false, true},
    {"UnderTheTemporaryName", true, true, true},
    {"UnderThePacketNameWithoutUnnamedFiles", false, true, true},
    {"UnderAnUnusedTemporaryName", true, false, false},
};

void PrintTo(const AppearingCase& c, std::ostream* os) { *os << c.name; }

class PacketFolder : public ::testing::TestWithParam<AppearingCase> {};

TEST_P(PacketFolder, AFileThatAppearsIsNeverReplaced) {
  const AppearingCase& c = GetParam();
  const std::string dir = ManyPacketsDir();
  const std::string out = dir + "/" + c.name;
  const std::string theirs = "a file of someone else's\n";
  std::string made;  // its name
  uint32_t next = 0;  // the packet it stands in the way of
  bool interrupted = false;
  ChildSetup setup;
  setup.unnamedFilesRefused = c.unnamedFilesRefused;
  setup.onLines = [&](pid_t pid) {
    if (!made.empty()) {
      // Past the packet it would have stood in the way of.
      if (!c.inTheWay && !interrupted && std::filesystem::exists(out + "/" + ManyPacketName(next))) {
        interrupted = true;
        kill(pid, SIGINT);
      }
      return;
    }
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
  EXPECT_EQ(ReadText(out + "/" + made), theirs);
  std::filesystem::remove(out + "/" + made);
  if (c.inTheWay) {
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.err, "apedemux: many.ape: " + std::string(c.name) + "/" + made +
                           ": a file that this run did not write is there; it is left as it is\n");
    EXPECT_EQ(ExpectWholePackets(out), next);
  } else {
    ASSERT_TRUE(interrupted) << Described(run.status) << "\n" << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 130);
    EXPECT_GT(ExpectWholePackets(out), next);
  }
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Runs, PacketFolder, ::testing::ValuesIn(kAppearingCases), RowName<AppearingCase>);

// A second run into a folder that a live run is writing into (here one
// stopped by SIGSTOP, which holds its lock all the same) fails at once,
// naming the lock, and the first run's packets are its own.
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

// The folder changed at the moment between a run's open of its lock file and
// its lock: the tool waits at its seam there (APEDEMUX_TEST_BEFORE_LOCK, a
// FIFO it reads to its end) while the row makes its change, so the moment is
// the test's. A file that appears then refuses the folder for it, the file
// left as it is and the lock file this run made gone. The lock file of a
// run that ended, removed then (as a run removes it when it ends), leaves
// the run a lock of its own under the lock's name, holding its process id,
// so that a second run is refused for the lock while the first writes.
struct BeforeLockCase {
  const char* name;
  const char* before;  // shell commands in the folder, before the run
  const char* change;  // shell commands in the folder, at the seam
  bool refused;
};

const BeforeLockCase kBeforeLockCases[] = {
    {"AFileAppears", "true", "echo theirs > theirs", true},
    {"AnEndedRunsLockFileRemoved", ": > apedemux.lock", "rm apedemux.lock", false},
};

void PrintTo(const BeforeLockCase& c, std::ostream* os) { *os << c.name; }

class BeforeLock : public ::testing::TestWithParam<BeforeLockCase> {};

TEST_P(BeforeLock, AChangeThenIsSeen) {
  const BeforeLockCase& c = GetParam();
  const std::string dir = ManyPacketsDir();
  const std::string name = std::string("before-lock-") + c.name;
  const std::string out = dir + "/" + name;
  const std::string fifo = WorkDir() + "/" + name + ".fifo";
  std::filesystem::remove_all(out);
  std::filesystem::remove(fifo);
  std::filesystem::create_directories(out);
  ASSERT_EQ(std::system(("cd '" + out + "' && " + c.before).c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv("APEDEMUX_TEST_BEFORE_LOCK", fifo.c_str(), 1);
  bool changed = false;
  std::string lock;  // the lock file's text while the run writes
  ToolRun second;
  pid_t writer = 0;  // the run, once stopped while it writes
  ChildSetup setup;
  setup.beforeReading = [&](pid_t pid) {
    unsetenv("APEDEMUX_TEST_BEFORE_LOCK");  // the tool has its own copy
    // The FIFO opens for writing once the tool has it open for reading: at
    // its seam. A tool that ended first never reached it.
    int w = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w < 0 && std::chrono::steady_clock::now() < deadline) {
      w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      siginfo_t info{};
      if (w < 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        break;
      }
      if (w < 0) std::this_thread::yield();
    }
    if (w < 0) return;
    changed = std::system(("cd '" + out + "' && " + c.change).c_str()) == 0;
    close(w);
  };
  setup.onLines = [&](pid_t pid) {
    if (writer != 0) return;
    writer = pid;
    kill(pid, SIGSTOP);
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    if (std::filesystem::exists(out + "/apedemux.lock")) lock = ReadText(out + "/apedemux.lock");
    second = RunTool(dir, "packets many.ape --out " + name);
    kill(pid, SIGCONT);
    kill(pid, SIGINT);
  };
  const ChildRun run = RunChild(dir, {"packets", "many.ape", "--out", name}, setup);
  unsetenv("APEDEMUX_TEST_BEFORE_LOCK");
  std::filesystem::remove(fifo);
  ASSERT_TRUE(changed) << "the tool did not wait before its lock, or the change failed";
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  if (c.refused) {
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.err, "apedemux: many.ape: " + name + ": the folder already holds files; give a new or an empty one\n");
    EXPECT_EQ(Names(out), std::vector<std::string>{"theirs"});
    EXPECT_EQ(ReadText(out + "/theirs"), "theirs\n");
  } else {
    ASSERT_NE(writer, 0);
    EXPECT_EQ(WEXITSTATUS(run.status), 130);
    EXPECT_EQ(lock, std::to_string(writer) + "\n");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, "apedemux: many.ape: " + name +
                              ": another run is writing packets into the folder, or one ended without finishing (its "
                              "lock " + name + "/apedemux.lock is there: remove it if no run is)\n");
    ExpectWholePackets(out);  // the lock gone with the run
  }
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Runs, BeforeLock, ::testing::ValuesIn(kBeforeLockCases), RowName<BeforeLockCase>);

// A run killed outright (SIGKILL: no handler runs) leaves its lock file,
// whose lock the kernel released: the next run into the folder is not
// refused for it. While the folder still holds the killed run's packets it
// is refused for those, its lock left as it is; once they are cleared, the
// next run takes the folder, writes its packets and removes the lock.
TEST(PacketFolderLock, ARunAfterAKilledOneTakesTheFolder) {
  const std::string dir = ManyPacketsDir();
  const std::string out = WorkDir() + "/killed";
  std::filesystem::remove_all(out);
  ChildSetup setup;
  bool killed = false;
  setup.onLines = [&](pid_t pid) {
    if (!killed) kill(pid, SIGKILL);
    killed = true;
  };
  const ChildRun first = RunChild(dir, {"packets", "many.ape", "--out", out}, setup);
  ASSERT_TRUE(WIFSIGNALED(first.status)) << Described(first.status);
  ASSERT_TRUE(std::filesystem::exists(out + "/apedemux.lock"));
  const ToolRun refused = RunTool(FixtureDir(), "packets demo.ape --out " + out);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "apedemux: demo.ape: " + out + ": the folder already holds files; give a new or an empty one\n");
  EXPECT_TRUE(std::filesystem::exists(out + "/apedemux.lock"));
  for (const std::string& name : Names(out)) {
    if (name != "apedemux.lock") std::filesystem::remove(out + "/" + name);
  }
  const ToolRun next = RunTool(FixtureDir(), "packets demo.ape --out " + out);
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.err, "");
  const std::vector<std::string> names = Names(out);
  EXPECT_EQ(names.size(), 10u);
  for (const std::string& name : names) EXPECT_EQ(name.rfind("packet-", 0), 0u) << name;
}

// A folder whose lock cannot be taken (a read-only folder, a link that
// leads nowhere under the lock's name) is refused for the files it holds
// when it holds any, else for the lock's reason, and is left as it was.
// Root writes into a read-only folder: those rows skip there.
struct UnlockableCase {
  const char* name;
  const char* setup;  // shell commands in the folder
  bool readOnly;
  const char* reason;
};

const UnlockableCase kUnlockableCases[] = {
    {"ReadOnlyHoldingFiles", "touch theirs && chmod 555 .", true,
     "the folder already holds files; give a new or an empty one"},
    {"ReadOnlyEmpty", "chmod 555 .", true, "cannot write in the folder: Permission denied"},
    {"LockNameALinkHoldingFiles", "touch theirs && ln -s nowhere apedemux.lock", false,
     "the folder already holds files; give a new or an empty one"},
    {"LockNameALinkAlone", "ln -s nowhere apedemux.lock", false,
     "cannot write in the folder: Too many levels of symbolic links"},
};

void PrintTo(const UnlockableCase& c, std::ostream* os) { *os << c.name; }

class UnlockableFolder : public ::testing::TestWithParam<UnlockableCase> {};

TEST_P(UnlockableFolder, IsRefusedForItsFilesFirst) {
  const UnlockableCase& c = GetParam();
  if (c.readOnly && geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  const std::string out = WorkDir() + "/unlockable-" + c.name;
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  ASSERT_EQ(std::system(("cd '" + out + "' && " + c.setup).c_str()), 0);
  const std::vector<std::string> before = Names(out);
  const ToolRun run = RunTool(FixtureDir(), "packets demo.ape --out " + out);
  std::filesystem::permissions(out, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "apedemux: demo.ape: " + out + ": " + c.reason + "\n");
  EXPECT_EQ(Names(out), before);
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Runs, UnlockableFolder, ::testing::ValuesIn(kUnlockableCases), RowName<UnlockableCase>);

// A packet that cannot be written says why, in the system's words: here a
// limit on the size of files, which holds whoever runs the test, with SIGXFSZ
// ignored by the parent or at its default (the tool ignores it itself, so
// that the write fails instead of ending the process); the folder is left
// without the packet's temporary file and without the lock, whether the
// packet was an unnamed file or one under a temporary name. The limit,
// 1 MiB, is below the first packet (2 MiB) and above the log that valgrind
// writes when memcheck follows the tool, which it holds for too.
struct FailedWriteCase {
  const char* name;
  bool fileSizeSignalDefault;
  bool unnamedFilesRefused;
};

const FailedWriteCase kFailedWriteCases[] = {
    {"FileSizeSignalIgnored", false, false},
    {"FileSizeSignalAtItsDefault", true, false},
    {"FileSizeSignalAtItsDefaultWithoutUnnamedFiles", true, true},
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class FailedWrite : public ::testing::TestWithParam<FailedWriteCase> {};

TEST_P(FailedWrite, NamesItsReasonAndLeavesNothing) {
  const FailedWriteCase& c = GetParam();
  const std::string dir = WrittenStream("large-frames", "large.ape", "2", "2097152");
  const std::string out = WorkDir() + "/too-large-" + c.name;
  ChildSetup setup;
  setup.fileSizeLimit = 1 << 20;
  setup.fileSizeSignalDefault = c.fileSizeSignalDefault;
  setup.unnamedFilesRefused = c.unnamedFilesRefused;
  const ChildRun run = RunChild(dir, {"packets", "large.ape", "--out", out}, setup);
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, "apedemux: large.ape: " + out + "/packet-0.bin: cannot write: File too large\n");
  EXPECT_EQ(Names(out), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Runs, FailedWrite, ::testing::ValuesIn(kFailedWriteCases), RowName<FailedWriteCase>);

}  // namespace
