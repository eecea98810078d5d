// verify over a collection: its exit codes over files, folders and links,
// its workers, a stream past 4 GiB, folders that cannot be read, trees
// deeper than any call stack or under few open files, a signal during a
// long walk, and what the walk found changed before its check.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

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
     "tree/albums/damaged.ape: DAMAGED: the MD5 does not match\n"},
    {"verify tree/albums/tag-count.ape", 1,
     "tree/albums/tag-count.ape: DAMAGED: the APEv2 tag is damaged; the audio is intact\n"},
    {"verify tree/v3920.ape", 3,
     "tree/v3920.ape: not taken: made by an older encoder (3.92); the player takes 3.95 to 3.99\n"},
    {"verify tree/tag-in-front.ape", 3,
     "tree/tag-in-front.ape: not taken: an ID3v2 tag in front; stripped of it, the file plays\n"},
    {"verify demo.ape old.ape tree/v3920.ape", 3, "demo.ape: ok ("},
    // Damage and a file that cannot be read outweigh one the module does not take.
    {"verify tree/v3920.ape tree/albums/damaged.ape", 1, "tree/v3920.ape: not taken: "},
    {"verify tree/v3920.ape links/gone.ape", 1, "tree/v3920.ape: not taken: "},
    // Nothing found is a failure.
    {"verify empty", 1, ""},
    // Behind the tag, a stream that is damaged itself.
    {"verify id3-decreasing.ape", 1,
     "id3-decreasing.ape: DAMAGED: the seek table is damaged, behind an ID3v2 tag\n"},
    // A file cut short: the truncation first, before the frames it cuts.
    {"verify cut-frames.ape", 1,
     "cut-frames.ape: DAMAGED: truncated: 7990 of 16990 bytes missing\n"},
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
  const ToolRun run = RunTool(dir, "verify --layout big.ape");
  std::filesystem::remove(dir + "/big.ape");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.err, "");
  // The line, and below it the frame where the offsets wrap.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n', run.out.find('\n') + 1) + 1),
            "big.ape: not taken: over 4 GiB: the player cannot open it\n"
            "  detail: over 4 GiB: the player cannot open it; the stream passes 4 GiB at frame 4 (the module reads "
            "32-bit offsets)\n");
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

// A disk that fails part-way through the listing of a folder (a library
// loaded first into the tool makes readdir fail with EIO after the first
// name of a folder named failing-disk): the folder is a line of its own,
// counted unreadable, never listed short without a word.
TEST(VerifyFolders, AListingThatFailsPartWayIsALine) {
  const std::string tree = WorkDir() + "/failing-listing";
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree + "/failing-disk");
  const std::string demo = ReadText(FixtureDir() + "/demo.ape");
  for (const char* name : {"failing-disk/a.ape", "failing-disk/b.ape", "c.ape"}) WriteText(tree + "/" + name, demo);
  const char* asan = std::getenv("ASAN_OPTIONS");
  // AddressSanitizer's runtime asks to be loaded first; it works after it.
  const std::string options = std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") +
                              "verify_asan_link_order=0";
  const std::string command = "cd '" + tree + "' && LD_PRELOAD='" + APEDEMUX_FAILING_LISTING_PATH +
                              "' ASAN_OPTIONS='" + options + "' '" + APEDEMUX_PATH + "' verify . >'" + tree +
                              ".out' 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = ReadText(tree + ".out");
  std::filesystem::remove_all(tree);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(MaskTimes(out),
            "./c.ape: ok (MD5 matches, 10 frames, 15.1 s)\n"
            "./failing-disk: cannot read: cannot list the folder: Input/output error\n"
            "verify: 2 files checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 1 unreadable; 0.0 MB in T s (R MB/s)\n");
}

// ---------------------------------------------------------------------------
// Trees deeper than any call stack holds a frame a level for, and a signal
// during a long walk.

// A chain of |levels| folders "d", one inside the other, under the new
// folder |root|, and demo.ape at its bottom; each folder is made relative to
// the one above, so that the paths pass PATH_MAX. With |siblings|, each
// folder of the chain but the last holds an empty folder "e" beside the
// next "d", and every |fileEvery| levels from the top (0: none) a copy
// x.ape. Returns the bottom file's path below |root|
// ("d/d/.../demo.ape"), or "" when the tree could not be made.
std::string MakeChain(const std::string& root, int levels, bool siblings = false, int fileEvery = 0) {
  if (mkdir(root.c_str(), 0755) != 0) return "";
  const std::string demo = ReadText(FixtureDir() + "/demo.ape");
  const auto writeDemo = [&](int at, const char* name) {
    const int file = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool written = file >= 0 && ::write(file, demo.data(), demo.size()) == static_cast<ssize_t>(demo.size());
    if (file >= 0) ::close(file);
    return written;
  };
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string below;
  bool made = at >= 0;
  for (int i = 0; i < levels && made; ++i) {
    if (siblings) made = mkdirat(at, "e", 0755) == 0;
    if (made && fileEvery != 0 && i % fileEvery == 0) made = writeDemo(at, "x.ape");
    const int next = made && mkdirat(at, "d", 0755) == 0 ? ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(at);
    at = next;
    made = at >= 0;
    below += "d/";
  }
  if (!made) return "";
  const bool written = writeDemo(at, "demo.ape");
  ::close(at);
  return written ? below + "demo.ape" : "";
}

// Removes the tree at |root| whatever its depth, one folder open at a time:
// down by name into its first folder until one holds no folder, which goes,
// then back up by "..". False when something of it is left.
bool RemoveTree(const std::string& root) {
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::vector<std::string> down;  // the folders from |root| to |at|
  while (at >= 0) {
    DIR* dir = fdopendir(::dup(at));
    if (dir == nullptr) break;
    std::string folder;
    for (const dirent* e; (e = readdir(dir)) != nullptr;) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        folder = name;
      } else {
        unlinkat(at, name.c_str(), 0);
      }
    }
    closedir(dir);
    if (!folder.empty()) {
      const int next = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(at);
      at = next;
      down.push_back(folder);
      continue;
    }
    if (down.empty()) break;
    const int up = ::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = up;
    if (at < 0 || unlinkat(at, down.back().c_str(), AT_REMOVEDIR) != 0) break;
    down.pop_back();
  }
  if (at >= 0) ::close(at);
  return down.empty() && rmdir(root.c_str()) == 0;
}

// A parent's word for how a run ended, as a shell gives it: the exit code,
// or 128 + the signal that ended it (139 for SIGSEGV).
int ShellStatus(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

// What a run's process is given besides its arguments: its stack limit
// (RLIMIT_STACK: the main thread's stack, and glibc's default for the
// threads it starts), its limit of open files (RLIMIT_NOFILE; 0 leaves the
// test's own), and variables added to its environment.
struct ChildSetup {
  rlim_t stackBytes = 8 << 20;
  rlim_t openFiles = 0;
  std::vector<std::string> environment;  // "NAME=value"
};

// The tool run in |dir| on |args| as a parent starts it: every signal at its
// default, its limits set before exec as |setup| says. |whileRunning| is
// given the tool's process once it started. A run not ended 120 s after
// that (a hang guard) is killed and fails the test.
ToolRun RunWithSetup(const std::string& dir, const std::vector<std::string>& args, const ChildSetup& setup,
                     const std::function<void(pid_t)>& whileRunning = {}) {
  static int serial = 0;
  const std::string base = WorkDir() + "/stack-run-" + std::to_string(++serial);
  std::vector<char*> argv = {const_cast<char*>(APEDEMUX_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const std::string& e : setup.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    stack.rlim_cur = setup.stackBytes;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (setup.openFiles != 0) files.rlim_cur = setup.openFiles;
    if (o < 0 || e < 0 || in < 0 || chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Only the three standard handles go through exec, within the limit.
    for (const int fd : {o, e, in}) {
      if (fd > 2) ::close(fd);
    }
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    execve(APEDEMUX_PATH, argv.data(), envp.data());
    _exit(127);
  }
  ToolRun run;
  if (pid < 0) {
    ADD_FAILURE() << "no process";
    return run;
  }
  if (whileRunning) whileRunning(pid);
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 120000 && !ended; waited += 10) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "apedemux did not end within 120 s";
  }
  run.exitCode = ShellStatus(status);
  run.out = ReadText(base + ".out");
  run.err = ReadText(base + ".err");
  return run;
}

// The same with the stack limited to |stackBytes| and nothing else.
ToolRun RunWithStack(const std::string& dir, const std::vector<std::string>& args, rlim_t stackBytes,
                     const std::function<void(pid_t)>& whileRunning = {}) {
  ChildSetup setup;
  setup.stackBytes = stackBytes;
  return RunWithSetup(dir, args, setup, whileRunning);
}

constexpr rlim_t kMiB = 1 << 20;

// A chain of folders far deeper than a stack holds a call a level for (30,000
// at the usual 8 MiB; 5,000 at 1 MiB, Windows' usual main-thread size): the
// file at its bottom is found and checked by its path of 60,000 bytes, and
// the run ends with its summary, or a whole JSON document, and exit code 0.
struct DeepCase {
  const char* name;
  int levels;
  rlim_t stack;
  bool json;
};

const DeepCase kDeepCases[] = {
    {"ThirtyThousandLevels", 30000, 8 * kMiB, false},
    {"ThirtyThousandLevelsJson", 30000, 8 * kMiB, true},
    {"FiveThousandLevelsOnOneMiB", 5000, kMiB, false},
    {"FiveThousandLevelsOnOneMiBJson", 5000, kMiB, true},
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class VerifyDeep : public ::testing::TestWithParam<DeepCase> {};

TEST_P(VerifyDeep, FileAtTheBottomIsChecked) {
  const DeepCase& c = GetParam();
  const std::string root = WorkDir() + "/deep";
  const std::string below = MakeChain(root, c.levels);
  ASSERT_NE(below, "");
  std::vector<std::string> args = {"verify", "deep"};
  if (c.json) args.insert(args.begin() + 1, "--json");
  const ToolRun run = RunWithStack(WorkDir(), args, c.stack);
  EXPECT_TRUE(RemoveTree(root));
  // A stack that ran out is a crash whose report would fill pages.
  EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 300);
  EXPECT_EQ(run.err.substr(0, 300), "");
  const std::string file = "deep/" + below;
  if (!c.json) {
    EXPECT_EQ(MaskTimes(run.out), file + ": ok (MD5 matches, 10 frames, 15.1 s)\n" +
                                      "verify: 1 file checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 0 "
                                      "unreadable; 0.0 MB in T s (R MB/s)\n");
    return;
  }
  const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out.substr(0, 200);
  EXPECT_EQ(doc.value("ok", false), true);
  ASSERT_EQ(doc["files"].size(), 1u);
  EXPECT_EQ(doc["files"][0]["file"], file);
  EXPECT_EQ(doc["files"][0]["verdict"], "ok");
  EXPECT_EQ(doc["summary"]["files"], 1);
  EXPECT_EQ(doc["summary"]["ok"], 1);
  EXPECT_EQ(doc["summary"]["filesFound"], 1);
}

std::string DeepCaseName(const ::testing::TestParamInfo<DeepCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Depth, VerifyDeep, ::testing::ValuesIn(kDeepCases), DeepCaseName);

// A deep tree walked under a small limit of open files: 2,000 levels, an
// empty folder beside each, so that the walk returns to every level and
// opens it again from the folders above, and a file every 500 levels and at
// the bottom, each opened through its folder. With RLIMIT_NOFILE at a few
// dozen, set before exec, every file is ok and the run exits 0: no line
// says "Too many open files", which one per level said while reopening a
// folder kept every folder above it open.
class VerifyDeepTreeOpenFiles : public ::testing::TestWithParam<rlim_t> {};

TEST_P(VerifyDeepTreeOpenFiles, TwoThousandLevelsWithSiblings) {
  const std::string root = WorkDir() + "/deep-siblings";
  constexpr int kLevels = 2000;
  constexpr int kEvery = 500;
  const std::string below = MakeChain(root, kLevels, true, kEvery);
  ASSERT_NE(below, "");
  ChildSetup setup;
  setup.openFiles = GetParam();
  const ToolRun run = RunWithSetup(WorkDir(), {"verify", "-j", "4", "deep-siblings"}, setup);
  EXPECT_TRUE(RemoveTree(root));
  EXPECT_EQ(run.exitCode, 0) << run.out.substr(0, 300);
  EXPECT_EQ(run.err, "");
  // The bottom first: each level's "d" comes before its "x.ape".
  const std::string ok = ": ok (MD5 matches, 10 frames, 15.1 s)\n";
  std::string expected = "deep-siblings/" + below + ok;
  for (int level = (kLevels - 1) / kEvery * kEvery; level >= 0; level -= kEvery) {
    std::string path = "deep-siblings/";
    for (int i = 0; i < level; ++i) path += "d/";
    expected += path + "x.ape" + ok;
  }
  expected += "verify: 5 files checked: 5 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; 0.1 MB in T s (R MB/s)\n";
  EXPECT_EQ(MaskTimes(run.out), expected);
}

std::string OpenFilesName(const ::testing::TestParamInfo<rlim_t>& info) {
  return std::to_string(info.param) + "Handles";
}

INSTANTIATE_TEST_SUITE_P(Limit, VerifyDeepTreeOpenFiles, ::testing::Values(rlim_t{64}, rlim_t{24}), OpenFilesName);

// ---------------------------------------------------------------------------
// What the walk found, changed before it is checked. The tool waits after
// its walk at its test seam (APEDEMUX_TEST_AFTER_WALK, a FIFO it reads to its
// end) while the row makes its change, so the moment is the test's, not a
// guess: the file the walk found is a line of its own, cannot read, and no
// verdict is given on the file that now stands under its name (a damaged
// one, which would be a DAMAGED line); the file beside it is checked.

// The tree each row changes, written anew: top/albums/a.ape and top/b.ape
// (the demo stream), outside/a.ape (its first 9000 bytes: damaged).
std::string ChangedTree(const std::string& name) {
  const std::string d = WorkDir() + "/changed-" + name;
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d + "/top/albums");
  std::filesystem::create_directories(d + "/outside");
  const std::string demo = ReadText(FixtureDir() + "/demo.ape");
  WriteText(d + "/top/albums/a.ape", demo);
  WriteText(d + "/top/b.ape", demo);
  WriteText(d + "/outside/a.ape", demo.substr(0, 9000));
  return d;
}

// Runs verify |args| in |dir|, and |change| (shell commands in |dir|) once
// the tool waits at its seam after the walk.
ToolRun RunWithChangeAfterWalk(const std::string& dir, const std::vector<std::string>& args,
                               const std::string& change) {
  const std::string fifo = dir + "/after-walk";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    ADD_FAILURE() << "no FIFO";
    return ToolRun{};
  }
  ChildSetup setup;
  setup.environment = {"APEDEMUX_TEST_AFTER_WALK=" + fifo};
  bool changed = false;
  const ToolRun run = RunWithSetup(dir, args, setup, [&](pid_t pid) {
    // The FIFO opens for writing once the tool has it open for reading: at
    // its seam. Until then (ENXIO) the tool walks; a tool that ended first
    // never reached it.
    int w = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w < 0 && std::chrono::steady_clock::now() < deadline) {
      w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      siginfo_t info{};
      if (w < 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        break;
      }
      if (w < 0) std::this_thread::yield();
    }
    if (w < 0) return;
    changed = std::system(("cd '" + dir + "' && " + change).c_str()) == 0;
    ::close(w);
  });
  EXPECT_TRUE(changed) << "the tool did not wait after its walk, or the change failed";
  return run;
}

struct ChangedCase {
  const char* name;
  const char* change;  // shell commands in the row's tree
  const char* line;    // the changed file's line
};

void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

const ChangedCase kChangedCases[] = {
    {"FolderSwappedForALink", "mv top/albums top/albums-gone && ln -s ../outside top/albums",
     "top/albums/a.ape: cannot read: changed since the walk: a symbolic link now stands on its way\n"},
    {"FileReplacedByAnother", "mv top/albums/a.ape top/a-gone && cp outside/a.ape top/albums/a.ape",
     "top/albums/a.ape: cannot read: changed since the walk: its name now leads to another file\n"},
};

class VerifyChangedAfterWalk : public ::testing::TestWithParam<ChangedCase> {};

TEST_P(VerifyChangedAfterWalk, IsALineOfItsOwn) {
  const ChangedCase& c = GetParam();
  const std::string dir = ChangedTree(c.name);
  const ToolRun run = RunWithChangeAfterWalk(dir, {"verify", "top"}, c.change);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(MaskTimes(run.out), std::string(c.line) +
                                    "top/b.ape: ok (MD5 matches, 10 frames, 15.1 s)\n"
                                    "verify: 2 files checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 1 "
                                    "unreadable; 0.0 MB in T s (R MB/s)\n");
}

std::string ChangedCaseName(const ::testing::TestParamInfo<ChangedCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Walk, VerifyChangedAfterWalk, ::testing::ValuesIn(kChangedCases), ChangedCaseName);

// Whether the process |pid| holds a handle on the folder |path| itself.
bool HoldsFolder(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool held = false;
  for (const dirent* e; !held && (e = readdir(dir)) != nullptr;) {
    char target[4096];
    const ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target);
    held = n > 0 && std::string(target, static_cast<size_t>(n)) == path;
  }
  closedir(dir);
  return held;
}

// SIGTERM while the walk is inside a long chain of folders, named many times
// over, with a file beside the chain's top: the walk stops where it is,
// before it found the file at the chain's bottom or the one beside it, and
// the run ends with its summary (or a closed JSON document) of nothing
// checked and exit code 143, long before the walk would have ended. The
// signal comes once the tool holds the chain's first folder open: inside
// the walk, past the top folder's entries, whatever the machine's speed.
struct WalkSignalCase {
  const char* name;
  bool json;
};

const WalkSignalCase kWalkSignalCases[] = {{"Text", false}, {"Json", true}};

void PrintTo(const WalkSignalCase& c, std::ostream* os) { *os << c.name; }

class VerifyWalkSignal : public ::testing::TestWithParam<WalkSignalCase> {};

TEST_P(VerifyWalkSignal, SigtermStopsTheWalk) {
  const WalkSignalCase& c = GetParam();
  const std::string root = WorkDir() + "/long-walk";
  ASSERT_NE(MakeChain(root, 10000), "");
  WriteText(root + "/e.ape", ReadText(FixtureDir() + "/demo.ape"));
  constexpr int kNamed = 20;
  std::vector<std::string> args = {"verify"};
  if (c.json) args.push_back("--json");
  for (int i = 0; i < kNamed; ++i) args.push_back("long-walk");
  bool seen = false;
  const ToolRun run = RunWithStack(WorkDir(), args, 8 * kMiB, [&](pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto running = [pid] {
      siginfo_t info{};
      return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    while (!seen && running() && std::chrono::steady_clock::now() < deadline) {
      seen = HoldsFolder(pid, root + "/d");
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGTERM);
  });
  EXPECT_TRUE(RemoveTree(root));
  ASSERT_TRUE(seen) << "the walk was not seen: " << run.exitCode << " " << run.out.substr(0, 200);
  EXPECT_EQ(run.exitCode, 143) << run.err.substr(0, 300);
  EXPECT_EQ(run.err.substr(0, 300), "");
  if (!c.json) {
    EXPECT_EQ(MaskTimes(run.out),
              "verify: interrupted after 0 of 0 files; 0 files checked: 0 ok, 0 damaged, 0 without MD5, 0 not taken, "
              "0 unreadable; 0.0 MB in T s (R MB/s)\n");
    return;
  }
  const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out.substr(0, 200);
  EXPECT_EQ(doc.value("ok", true), false);
  EXPECT_EQ(doc["files"].size(), 0u);
  EXPECT_EQ(doc["summary"]["interrupted"], true);
  EXPECT_EQ(doc["summary"]["filesFound"], 0);
}

std::string WalkSignalCaseName(const ::testing::TestParamInfo<WalkSignalCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Walk, VerifyWalkSignal, ::testing::ValuesIn(kWalkSignalCases), WalkSignalCaseName);

}  // namespace
