// verify --manifest over a small collection: what a later run says of each
// change to it, the lock, a damaged manifest, the budget's order and a run
// killed while the manifest is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;

// A collection of two copies of demo.ape and one of one-frame.ape, with its
// manifest written by a first run at a fixed time.
std::string Collection(const std::string& name) {
  const std::string dir = WorkDir() + "/manifest-" + name;
  fs::remove_all(dir);
  fs::create_directories(dir + "/Music/A");
  fs::create_directories(dir + "/Music/B");
  fs::copy_file(FixtureDir() + "/demo.ape", dir + "/Music/A/01.ape");
  fs::copy_file(FixtureDir() + "/one-frame.ape", dir + "/Music/A/02.ape");
  fs::copy_file(FixtureDir() + "/demo.ape", dir + "/Music/B/03.ape");
  setenv("APEDEMUX_TEST_NOW", "1767225600", 1);  // 2026-01-01
  const ToolRun first = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  setenv("APEDEMUX_TEST_NOW", "1767312000", 1);  // 2026-01-02
  return dir;
}

// Byte |at| of |path| changed, its modification time put back as it was.
void Rewrite(const std::string& path, long at, bool keepTime) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(at);
  const char c = static_cast<char>(f.get());
  f.seekp(at);
  f.put(static_cast<char>(c ^ 0x55));
  f.close();
  if (keepTime) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  } else {
    const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
}

struct ChangeCase {
  const char* name;
  std::function<void(const std::string& dir)> change;
  const char* line;  // in the second run's output
  int exitCode;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// Byte 40 of one-frame.ape lies in its frame data: a byte the MD5 covers.
const ChangeCase kChanges[] = {
    {"Missing", [](const std::string& d) { fs::remove(d + "/Music/A/02.ape"); },
     "Music/A/02.ape: MISSING: checked ok on 2026-01-01, gone since\n", 1},
    {"New", [](const std::string& d) { fs::copy_file(FixtureDir() + "/one-frame.ape", d + "/Music/B/04.ape"); },
     "Music/B/04.ape: new\n", 0},
    {"Moved", [](const std::string& d) { fs::rename(d + "/Music/A/02.ape", d + "/Music/B/02.ape"); },
     "Music/B/02.ape: moved from Music/A/02.ape\n", 0},
    {"FolderRenamed", [](const std::string& d) { fs::rename(d + "/Music/A", d + "/Music/C"); },
     "Music/C/02.ape: moved from Music/A/02.ape\n", 0},
    {"TagEdited", [](const std::string& d) { Rewrite(d + "/Music/A/02.ape", 40, false); },
     "Music/A/02.ape: changed on ", 1},
    {"SilentlyChanged", [](const std::string& d) { Rewrite(d + "/Music/A/02.ape", 40, true); },
     "Music/A/02.ape: DAMAGED: its bytes changed since 2026-01-01 though its modification time did not\n", 1},
    // Linux tells names apart by case: another name, the same bytes.
    {"CaseRenamed", [](const std::string& d) { fs::rename(d + "/Music/A/02.ape", d + "/Music/A/02.APE"); },
     "Music/A/02.APE: moved from Music/A/02.ape\n", 0},
};

class ManifestChanges : public testing::TestWithParam<ChangeCase> {};

TEST_P(ManifestChanges, SaidByTheNextRun) {
  const ChangeCase& c = GetParam();
  const std::string dir = Collection(c.name);
  c.change(dir);
  const ToolRun second = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
  EXPECT_NE(second.out.find(c.line), std::string::npos) << second.out;
  EXPECT_EQ(second.exitCode, c.exitCode) << second.out << second.err;
  // Nothing is hidden by a later run: what needs attention is said again.
  const ToolRun third = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
  const bool again = std::string(c.line).find("MISSING") != std::string::npos ||
                     std::string(c.line).find("DAMAGED: its bytes") != std::string::npos;
  EXPECT_EQ(third.out.find(c.line) != std::string::npos, again) << third.out;
}

INSTANTIATE_TEST_SUITE_P(Manifest, ManifestChanges, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

TEST(Manifest, JsonCountsEachChange) {
  const std::string dir = Collection("Json");
  fs::remove(dir + "/Music/A/02.ape");
  fs::copy_file(FixtureDir() + "/one-frame.ape", dir + "/Music/B/04.ape");
  const ToolRun run = RunTool(dir, "--json verify -j 1 --manifest Music/m.txt Music");
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  // 04.ape has 02.ape's bytes: moved, not new.
  EXPECT_EQ(doc["summary"]["moved"], 1);
  EXPECT_EQ(doc["summary"]["missing"], 0);
  EXPECT_EQ(doc["manifest"][0]["change"], "moved");
  EXPECT_EQ(doc["summary"]["oldestCheck"], "2026-01-02T00:00:00Z");
  EXPECT_EQ(doc["ok"], true);
}

// A path named that names nothing: its record, when it has one, is missing,
// said as a folder's would be; a name that never held a file makes none.
TEST(Manifest, PathNamedThatIsNotThere) {
  const std::string dir = Collection("NamedGone");
  fs::remove(dir + "/Music/A/02.ape");
  const ToolRun run = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music/A/02.ape Music/A/never.ape");
  EXPECT_NE(run.out.find("Music/A/02.ape: MISSING: checked ok on 2026-01-01, gone since\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Music/A/never.ape: cannot read"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(" new\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 0 new, 0 changed, 0 changed silently, 0 moved, 1 missing,"), std::string::npos) << run.out;
  EXPECT_EQ(run.exitCode, 1);
  std::ifstream in(dir + "/Music/m.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("never.ape"), std::string::npos) << text;
  EXPECT_NE(text.find(" A/02.ape\n"), std::string::npos) << text;
}

TEST(Manifest, AcceptAndForgetEndAReport) {
  const std::string dir = Collection("AcceptForget");
  Rewrite(dir + "/Music/A/02.ape", 40, true);
  fs::remove(dir + "/Music/B/03.ape");
  const ToolRun run = RunTool(dir, "verify -j 1 --manifest Music/m.txt --accept Music/A/02.ape --forget "
                                   "Music/B/03.ape Music");
  EXPECT_EQ(run.out.find("DAMAGED: its bytes"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("MISSING"), std::string::npos) << run.out;
  const ToolRun next = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
  EXPECT_EQ(next.out.find("Music/A/02.ape: changed"), std::string::npos) << next.out;
}

// --accept and --forget of a path with no record (mistyped, or given as
// the walk does not name it) stop the run before it checks anything: one
// line naming the path, exit code 1, the manifest as it was.
struct UnknownCase {
  const char* name;
  const char* flags;
  const char* err;
};

void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }

const UnknownCase kUnknownPaths[] = {
    {"Forget", "--forget Music/A/09.ape",
     "apedemux: Music/A/09.ape: not in the manifest Music/m.txt, nothing to forget; nothing checked, the manifest left "
     "as it is\n"},
    {"Accept", "--accept Music/B/01.ape",
     "apedemux: Music/B/01.ape: not in the manifest Music/m.txt, nothing to accept; nothing checked, the manifest left "
     "as it is\n"},
    {"OneOfTwoForgotten", "--forget Music/A/01.ape --forget Music/A",
     "apedemux: Music/A: not in the manifest Music/m.txt, nothing to forget; nothing checked, the manifest left as it "
     "is\n"},
    // Linux tells names apart by case.
    {"AcceptOfAnotherCase", "--accept Music/A/01.APE",
     "apedemux: Music/A/01.APE: not in the manifest Music/m.txt, nothing to accept; nothing checked, the manifest left "
     "as it is\n"},
};

class ManifestUnknownPaths : public testing::TestWithParam<UnknownCase> {};

TEST_P(ManifestUnknownPaths, RefusedBeforeTheRun) {
  const UnknownCase& c = GetParam();
  const std::string dir = Collection(std::string("Unknown-") + c.name);
  const std::string before = ReadText(dir + "/Music/m.txt");
  const ToolRun run = RunTool(dir, std::string("verify -j 1 --manifest Music/m.txt ") + c.flags + " Music");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadText(dir + "/Music/m.txt"), before);
}

INSTANTIATE_TEST_SUITE_P(Manifest, ManifestUnknownPaths, testing::ValuesIn(kUnknownPaths),
                         [](const testing::TestParamInfo<UnknownCase>& i) { return std::string(i.param.name); });

// The manifest the Linux tool writes of verify's tree (its files' times set
// to 2025-12-31, read on 2026-01-01) is tree-manifest.txt, which the Windows
// tool reads under Wine (run_under_wine.cmake's group manifest): from it both
// say tree-manifest-verify.txt's lines on 2026-01-02, and
// tree-manifest-missing.txt's once Good.APE is gone.
TEST(Manifest, TreeGoldens) {
  const std::string dir = WorkDir() + "/manifest-tree";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_TRUE(WriteVerifyTree(dir));
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir + "/tree")) {
    if (!e.is_regular_file()) continue;
    const struct timespec times[2] = {{1767139200, 0}, {1767139200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
  }
  setenv("APEDEMUX_TEST_NOW", "1767225600", 1);
  const ToolRun first = RunTool(dir, "verify -j 1 --manifest m.txt tree");
  EXPECT_EQ(first.exitCode, 1) << first.err;
  ExpectGolden("tree-manifest.txt", ReadText(dir + "/m.txt"));
  const std::string golden = ReadText(std::string(APEDEMUX_GOLDEN_DIR) + "/tree-manifest.txt");
  setenv("APEDEMUX_TEST_NOW", "1767312000", 1);
  WriteText(dir + "/m.txt", golden);
  const ToolRun same = RunTool(dir, "verify -j 1 --manifest m.txt tree");
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_EQ(same.err, "");
  ExpectGolden("tree-manifest-verify.txt", same.out);
  WriteText(dir + "/m.txt", golden);
  fs::remove(dir + "/tree/albums/Good.APE");
  const ToolRun missing = RunTool(dir, "verify -j 1 --manifest m.txt tree");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "");
  ExpectGolden("tree-manifest-missing.txt", missing.out);
}

TEST(Manifest, BudgetReadsTheOldestFirstAndCountsTheRest) {
  const std::string dir = Collection("Budget");
  // Each file started counts a minute: a budget of two minutes reads two.
  const ToolRun none = RunTool(dir, "verify -j 1 --manifest Music/m.txt --budget 0s Music");
  EXPECT_NE(none.out.find("0 files checked"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("3 left for a later run"), std::string::npos) << none.out;
  EXPECT_EQ(none.exitCode, 0) << none.out << none.err;
  setenv("APEDEMUX_TEST_SECONDS_PER_FILE", "60", 1);
  setenv("APEDEMUX_TEST_NOW", "1767398400", 1);  // 2026-01-03
  const ToolRun two = RunTool(dir, "verify -j 1 --manifest Music/m.txt --budget 2m Music");
  EXPECT_NE(two.out.find("1 left for a later run; the oldest check that remains is of 2026-01-01"), std::string::npos)
      << two.out;
  // The one not read then, 03.ape, is read first now.
  setenv("APEDEMUX_TEST_NOW", "1767484800", 1);
  const ToolRun one = RunTool(dir, "verify -j 1 --manifest Music/m.txt --budget 1m Music");
  unsetenv("APEDEMUX_TEST_SECONDS_PER_FILE");
  EXPECT_NE(one.out.find("Music/B/03.ape: ok"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("of 2026-01-03"), std::string::npos) << one.out;
}

TEST(Manifest, DamagedManifestIsNamedAndLeftAlone) {
  const std::string dir = Collection("Damaged");
  std::string text = ReadText(dir + "/Music/m.txt");
  text.insert(text.find('\n', text.find('\n') + 1) + 1, "0123 12 34 ok 56 x.ape\n");
  WriteText(dir + "/Music/m.txt", text);
  const ToolRun run = RunTool(dir, "verify --manifest Music/m.txt Music");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Music/m.txt:3: the hash"), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(dir + "/Music/m.txt"), text);
  WriteText(dir + "/notes.txt", "my notes\n");
  const ToolRun notOurs = RunTool(dir, "verify --manifest notes.txt Music");
  EXPECT_NE(notOurs.err.find("notes.txt:1: not a manifest"), std::string::npos) << notOurs.err;
  EXPECT_EQ(ReadText(dir + "/notes.txt"), "my notes\n");
}

TEST(Manifest, NamesRoundTripByteForByte) {
  const std::string dir = Collection("Names");
  const std::string odd = std::string("odd\n\\\xfe name.ape");
  fs::copy_file(FixtureDir() + "/demo.ape", dir + "/Music/B/" + odd);
  RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
  const ToolRun again = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
  EXPECT_EQ(again.out.find(": new\n"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("MISSING"), std::string::npos) << again.out;
  EXPECT_NE(ReadText(dir + "/Music/m.txt").find("B/odd\\n\\\\\\xfe name.ape\n"), std::string::npos);
}

// The inode of |path|: a replacement gives it another.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST(Manifest, WrittenOnlyWhenTheRunChangedIt) {
  const std::string dir = Collection("Unchanged");
  const std::string m = dir + "/Music/m.txt";
  const std::string before = ReadText(m);
  const ino_t first = InodeOf(m);
  // The walk alone, nothing new, missing or changed: left as it is.
  const ToolRun walk = RunTool(dir, "verify -j 1 --manifest Music/m.txt --budget 0s Music");
  EXPECT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  EXPECT_EQ(InodeOf(m), first);
  EXPECT_EQ(ReadText(m), before);
  // A new file, though none is read: written.
  fs::copy_file(FixtureDir() + "/one-frame.ape", dir + "/Music/B/04.ape");
  RunTool(dir, "verify -j 1 --manifest Music/m.txt --budget 0s Music");
  const ino_t second = InodeOf(m);
  EXPECT_NE(second, first);
  EXPECT_NE(ReadText(m).find("\n- 0 0 - 0 B/04.ape\n"), std::string::npos) << ReadText(m);
  // A file read: its check time is new, written.
  RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
  EXPECT_NE(InodeOf(m), second);
  EXPECT_NE(ReadText(m).find(" ok 1767312000000000000 A/01.ape\n"), std::string::npos) << ReadText(m);
}

// Records far past the first piece the manifest is read and written in.
TEST(Manifest, ALongManifestReadAndWrittenInPieces) {
  const std::string dir = Collection("Long");
  const std::string m = dir + "/Music/m.txt";
  std::string elsewhere;
  for (int i = 0; i < 3000; ++i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%032x 4194304 1767139200000000000 ok 1767225600000000000 elsewhere/album-%02d/track-%04d.ape\n", i,
                  i / 100, i);
    elsewhere += line;
  }
  WriteText(m, ReadText(m) + elsewhere);
  // Music/elsewhere is not walked: its records are kept, none missing.
  const ToolRun run = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music/A Music/B");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find(": new\n"), std::string::npos) << run.out;
  const std::string after = ReadText(m);
  ASSERT_GE(after.size(), elsewhere.size());
  EXPECT_EQ(after.substr(after.size() - elsewhere.size()), elsewhere);
  // A fault there is named at its line: the version line, three records,
  // then the 2,500th of those elsewhere.
  std::string damaged = after;
  size_t at = 0;
  for (int line = 1; line < 2504; ++line) at = damaged.find('\n', at) + 1;
  damaged.replace(at, 1, "g");
  WriteText(m, damaged);
  const ToolRun bad = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music/A Music/B");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("Music/m.txt:2504: the hash"), std::string::npos) << bad.err;
  EXPECT_EQ(ReadText(m), damaged);
}

// A manifest inside the folder walked: its own folder's files by their
// names, the others' through "..", whatever form the path named takes.
TEST(Manifest, KeptInsideTheFolderWalked) {
  const std::string dir = Collection("Inside");
  fs::remove(dir + "/Music/m.txt");
  RunTool(dir, "verify -j 1 --manifest Music/A/m.txt Music");
  const std::string text = ReadText(dir + "/Music/A/m.txt");
  EXPECT_NE(text.find(" 01.ape\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" ../B/03.ape\n"), std::string::npos) << text;
  for (const char* path : {"Music", "Music/", "Music/A/../B", "./Music/A/01.ape", "Music/./B/03.ape"}) {
    const ToolRun again = RunTool(dir, std::string("verify -j 1 --manifest Music/A/m.txt ") + path);
    EXPECT_EQ(again.exitCode, 0) << path << "\n" << again.out << again.err;
    EXPECT_EQ(again.out.find(": new\n"), std::string::npos) << path << "\n" << again.out;
  }
}

// The tool run in the background at |dir| with |env| set, its pid.
pid_t Start(const std::string& dir, const char* envName, const char* envValue, const std::string& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv(envName, envValue, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/bin/sh", "sh", "-c", (std::string("exec '") + APEDEMUX_PATH + "' " + args).c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

// Waits until the child stops itself at the seam.
void WaitStopped(pid_t pid) {
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
}

TEST(Manifest, KilledWhileWritingLeavesOneWhole) {
  for (const char* step : {"written", "renamed"}) {
    const std::string dir = Collection(std::string("Killed-") + step);
    const std::string before = ReadText(dir + "/Music/m.txt");
    fs::copy_file(FixtureDir() + "/demo.ape", dir + "/Music/B/05.ape");
    const pid_t pid = Start(dir, "APEDEMUX_TEST_STOP_MANIFEST", step, "verify -j 1 --manifest Music/m.txt Music");
    WaitStopped(pid);
    // While it holds the lock, a second run fails at once.
    const ToolRun second = RunTool(dir, "verify --manifest Music/m.txt Music");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("in use by another run"), std::string::npos) << second.err;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string after = ReadText(dir + "/Music/m.txt");
    if (std::string(step) == "written") {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after.find("B/05.ape\n"), std::string::npos) << after;
    }
    // The lock died with its holder.
    const ToolRun next = RunTool(dir, "verify -j 1 --manifest Music/m.txt Music");
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  }
}

}  // namespace
