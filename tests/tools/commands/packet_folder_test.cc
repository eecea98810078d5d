// The folder packets --out writes into, as a parent sees it: a file that
// appears there while the run writes is never replaced, a second run into
// the same folder fails at once, a failed write names its reason.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/tools/child_run.h"
#include "tests/tools/tool_runner.h"

namespace {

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
