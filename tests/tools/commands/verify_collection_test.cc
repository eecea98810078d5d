// verify over a collection: its exit codes over files, folders and links,
// its workers, a stream past 4 GiB, and folders that cannot be read.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/tools/tool_runner.h"
#include "tools/apedemux/platform/process.h"

namespace {

// ---------------------------------------------------------------------------
// verify's exit code: 0 when every file is intact and taken by the module (a
// file without MD5 passes); 1 when one is damaged or unreadable, or none was
// found; 3 when the worst is a file the module does not take; 2 for a wrong
// command line.

struct VerifyExitCase {
  const char* args;
  int exitCode;
  const char* firstLine;  // the start of standard output; "" for none
};

const VerifyExitCase kVerifyExits[] = {
    {"verify demo.ape", 0, "demo.ape: ok ("},
    {"verify old.ape", 0, "old.ape: no MD5 (old layout): the player opens it; "},
    {"verify tree/old demo.ape", 0, "tree/old/old.ape: no MD5"},
    {"verify tree/albums/damaged.ape", 1,
     "tree/albums/damaged.ape: DAMAGED: the audio or its tables differ from what was encoded; "},
    {"verify tree/albums/tag-count.ape", 1,
     "tree/albums/tag-count.ape: DAMAGED: the APEv2 tag is damaged, the audio is intact (its MD5 matches); "},
    {"verify tree/v3920.ape", 3,
     "tree/v3920.ape: not taken by the module: made by an older encoder (version 3920): the player cannot open it; "},
    {"verify tree/tag-in-front.ape", 3,
     "tree/tag-in-front.ape: not taken by the module: an ID3v2 tag in front: the player cannot open it (the stream "
     "behind it is intact); "},
    {"verify demo.ape old.ape tree/v3920.ape", 3, "demo.ape: ok ("},
    // Damage and a file that cannot be read outweigh one the module does not take.
    {"verify tree/v3920.ape tree/albums/damaged.ape", 1, "tree/v3920.ape: not taken by the module: "},
    {"verify tree/v3920.ape links/gone.ape", 1, "tree/v3920.ape: not taken by the module: "},
    // Nothing found is a failure.
    {"verify empty", 1, ""},
    // Behind the tag, a stream that is damaged itself.
    {"verify id3-decreasing.ape", 1,
     "id3-decreasing.ape: DAMAGED: the seek table is damaged, behind an ID3v2 tag in front; no 'MAC ' signature at "
     "offset 0: "},
    // A file cut short: the truncation first, before the frames it cuts.
    {"verify cut-frames.ape", 1,
     "cut-frames.ape: DAMAGED: truncated: 7990 of 16990 bytes missing; the file ends at byte 9000; frames 5 to 9 run "
     "past it\n"},
    {"verify links/gone.ape", 1, "links/gone.ape: cannot read: cannot follow the symbolic link: No such file or directory\n"},
    {"verify /dev/null", 1, "/dev/null: cannot read: needs a seekable file, not a character device\n"},
    // A file named here is checked whatever its name; a link to a folder
    // named here is followed.
    {"verify not-ape.bin", 1, "not-ape.bin: not an APE file: "},
    {"verify links/albums", 1, "links/albums/Good.APE: ok ("},
    // More workers than -j's bound run as many as it allows.
    {"verify -j 99999999999999999999 demo.ape", 0, "demo.ape: ok ("},
    {"verify -j 0 demo.ape", 2, ""},
    {"verify --jobs many demo.ape", 2, ""},
    {"verify", 2, ""},
    // An empty word names nothing to walk (not the current folder).
    {"verify demo.ape ''", 2, ""},
};

void PrintTo(const VerifyExitCase& c, std::ostream* os) { *os << "apedemux " << c.args; }

class VerifyExit : public ::testing::TestWithParam<VerifyExitCase> {};

TEST_P(VerifyExit, Code) {
  const VerifyExitCase& c = GetParam();
  const ToolRun run = RunTool(FixtureDir(), c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_EQ(run.out.rfind(c.firstLine, 0), 0u) << run.out;
  if (c.exitCode != 2) {
    EXPECT_EQ(run.err, "");
  }
}

std::string VerifyExitName(const ::testing::TestParamInfo<VerifyExitCase>& info) {
  return ArgsName(info.param.args);
}

INSTANTIATE_TEST_SUITE_P(Verify, VerifyExit, ::testing::ValuesIn(kVerifyExits), VerifyExitName);

// Without -j, verify runs a worker per core the process may run on: allowed
// one core (as under `taskset -c 0`), one worker, which checks every file and
// ends.
TEST(VerifyWorkers, OneCoreWithoutJobsRunsOneWorkerAndEnds) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned cores = UsableCores();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(cores, 1u);

  const std::string out = WorkDir() + "/one-core.out";
  const std::string err = WorkDir() + "/one-core.err";
  const std::string dir = FixtureDir();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || chdir(dir.c_str()) != 0 || sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execl(APEDEMUX_PATH, APEDEMUX_PATH, "verify", "tree", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // A run with no worker would wait for its results for ever.
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 60000 && !ended; waited += 20) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(20000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "verify allowed one core did not end within 60 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);  // the tree holds damaged files
  EXPECT_EQ(ReadText(err), "");
  ExpectGolden("tree-verify.txt", ReadText(out));
}

// A stream past 4 GiB, written sparse: its 32-bit seek-table offsets wrap,
// and verify says that the module cannot take it rather than that the
// offsets decrease.
TEST(VerifyLargeStreams, PassingFourGiBIsNotTaken) {
  const std::string dir = WorkDir() + "/large";
  std::filesystem::create_directories(dir);
  const std::string command = "cd '" + dir + "' && '" + APEDEMUX_WRITER_PATH + "' --sparse big.ape 5 1073741824";
  ASSERT_EQ(std::system(command.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat((dir + "/big.ape").c_str(), &st), 0);
  const bool sparse = static_cast<uint64_t>(st.st_blocks) * 512 < (uint64_t{1} << 20);
  if (!sparse) {
    std::filesystem::remove(dir + "/big.ape");
    GTEST_SKIP() << "the file system here keeps no holes: 5 GiB written whole";
  }
  const ToolRun run = RunTool(dir, "verify big.ape");
  std::filesystem::remove(dir + "/big.ape");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "big.ape: not taken by the module: over 4 GiB: the player cannot open it; the stream passes 4 GiB at "
            "frame 4 (the module reads 32-bit offsets)\n");
}

// A folder that cannot be listed (mode 000) and one that can be listed but
// not entered (mode 644) are each a line of their own, and the walk goes on.
// Root reads every folder whatever its mode, so there the tool runs as the
// user nobody, from a folder of its own that nobody may pass through: a
// copy of the tool and the tree in the system's folder for temporary files.
TEST(VerifyFolders, FoldersThatCannotBeReadAreLines) {
  const bool root = geteuid() == 0;
  std::string dir = WorkDir() + "/locked";
  if (root) {
    std::string pattern = (std::filesystem::temp_directory_path() / "apedemux-locked-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  }
  const std::string tool = root ? dir + "/apedemux" : std::string(APEDEMUX_PATH);
  if (root) std::filesystem::copy_file(APEDEMUX_PATH, tool);
  const std::string tree = dir + "/tree";
  std::filesystem::create_directories(tree + "/a-locked");
  std::filesystem::create_directories(tree + "/b-listed");
  WriteText(tree + "/b-listed/x.ape", ReadText(FixtureDir() + "/demo.ape"));
  WriteText(tree + "/c.ape", ReadText(FixtureDir() + "/demo.ape"));
  ASSERT_EQ(chmod((tree + "/a-locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((tree + "/b-listed").c_str(), 0644), 0);
  const std::string as = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string command = "cd '" + tree + "' && " + as + "'" + tool + "' verify . >'" + dir + "/out' 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = ReadText(dir + "/out");
  chmod((tree + "/a-locked").c_str(), 0755);
  chmod((tree + "/b-listed").c_str(), 0755);
  if (root) std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(MaskTimes(out),
            "./a-locked: cannot read: cannot list the folder: Permission denied\n"
            "./b-listed: cannot read: cannot enter the folder: Permission denied\n"
            "./c.ape: ok (MD5 matches, 10 frames, 15.1 s)\n"
            "verify: 3 files checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 2 unreadable; 0.0 MB in T s (R MB/s)\n");
}

}  // namespace
