// apedemux's commands as their users meet them: every error message with its
// exit code (text and JSON), standard output that cannot be written, files
// that cannot seek, the names of packet files, and the demo stream's writer.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/tools/golden_cases.h"
#include "tests/tools/tool_cases.h"
#include "tests/tools/tool_runner.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------
// Errors: one line on standard error, nothing on standard output, the exit
// code.

struct ErrorCase {
  const char* args;
  int exitCode;
  const char* err;
};

#define kJobsRefused "apedemux: -j needs a whole number of workers (1 or more) (see apedemux --help)\n"

const ErrorCase kErrors[] = {
    // A file that failed: exit code 1.
    {"info missing.ape", 1, "apedemux: missing.ape: cannot open: No such file or directory\n"},
    {"frames .", 1, "apedemux: .: cannot open: is a directory\n"},
    {"info not-ape.bin", 1, "apedemux: not-ape.bin: no 'MAC ' signature at offset 0\n"},
    {"packets id3-in-front.ape", 1, kId3InFront},
    {"info -", 1, "apedemux: -: needs a seekable file, not standard input\n"},
    {"info version-3900.ape", 1, "apedemux: version-3900.ape: version 3900 outside 3950 to 3990\n"},
    {"seek version-3991.ape 0", 1, "apedemux: version-3991.ape: version 3991 outside 3950 to 3990\n"},
    {"frames tiny.ape", 1, "apedemux: tiny.ape: the file is too short for the 'MAC ' signature (2 bytes)\n"},
    {"info short-header.ape", 1,
     "apedemux: short-header.ape: the file ends inside the header: it holds 40 bytes, the read at byte 36 needs "
     "more\n"},
    {"packets short-seek-table.ape", 1,
     "apedemux: short-seek-table.ape: the file ends inside the seek table: it holds 82 bytes, the entry at byte "
     "80 needs more\n"},
    {"info too-many-frames.ape", 1,
     "apedemux: too-many-frames.ape: 134217728 frames, more than the 134217727 a stream may hold\n"},
    {"info seek-table-too-short.ape", 1,
     "apedemux: seek-table-too-short.ape: the seek table holds 3 entries for 10 frames\n"},
    {"frames decreasing.ape", 1, "apedemux: decreasing.ape: frame 4 starts at byte 3433, before frame 3 at byte 5170\n"},
    {"info --json missing.ape", 1, "apedemux: missing.ape: cannot open: No such file or directory\n"},
    {"frames --json not-ape.bin", 1, "apedemux: not-ape.bin: no 'MAC ' signature at offset 0\n"},
    // A wrong command line: exit code 2.
    {"", 2, "apedemux: A subcommand is required (see apedemux --help)\n"},
    {"bogus demo.ape", 2, "apedemux: unknown command 'bogus' (see apedemux --help)\n"},
    {"info", 2, "apedemux: FILE is required (see apedemux --help)\n"},
    {"seek demo.ape", 2, "apedemux: TIME is required (see apedemux --help)\n"},
    {"seek demo.ape 1.5x", 2,
     "apedemux: TIME 1.5x is not a time: give seconds (12.5, .5, 90, 12.5s), minutes and seconds (1:30, "
     "1:02:03.5) or 100-nanosecond ticks (125000000t) (see apedemux --help)\n"},
    {"seek demo.ape 1.2.3", 2,
     "apedemux: TIME 1.2.3 is not a time: give seconds (12.5, .5, 90, 12.5s), minutes and seconds (1:30, "
     "1:02:03.5) or 100-nanosecond ticks (125000000t) (see apedemux --help)\n"},
    {"seek demo.ape 1:5", 2,
     "apedemux: TIME 1:5 needs two digits from 00 to 59 after each colon (1:05, not 1:5 or 1:60) (see apedemux "
     "--help)\n"},
    {"seek demo.ape 0.00000001", 2,
     "apedemux: TIME 0.00000001 has more than 7 decimals: a tick is 0.0000001 s (see apedemux --help)\n"},
    {"seek demo.ape 99999999999999999999t", 2,
     "apedemux: TIME 99999999999999999999t is out of range: a target fits 2^63 - 1 ticks (922337203685.4775807 s) "
     "(see apedemux --help)\n"},
    {"seek demo.ape 922337203685.4775808", 2,
     "apedemux: TIME 922337203685.4775808 is out of range: a target fits 2^63 - 1 ticks (922337203685.4775807 s) "
     "(see apedemux --help)\n"},
    // A negative time that CLI11 would take for an option reaches the seek
    // parser as typed.
    {"seek demo.ape 1 -.5x", 2,
     "apedemux: TIME -.5x is not a time: give seconds (12.5, .5, 90, 12.5s), minutes and seconds (1:30, "
     "1:02:03.5) or 100-nanosecond ticks (125000000t) (see apedemux --help)\n"},
    {"seek demo.ape -. 1", 2,
     "apedemux: TIME -. is not a time: give seconds (12.5, .5, 90, 12.5s), minutes and seconds (1:30, "
     "1:02:03.5) or 100-nanosecond ticks (125000000t) (see apedemux --help)\n"},
    // -j takes a plain decimal from 1 up, nothing else.
    {"verify -j abc demo.ape", 2, kJobsRefused},
    {"verify -j 0x4 demo.ape", 2, kJobsRefused},
    {"verify -j ' 4' demo.ape", 2, kJobsRefused},
    {"verify -j '4 ' demo.ape", 2, kJobsRefused},
    {"verify -j 4.0 demo.ape", 2, kJobsRefused},
    {"verify -j +4 demo.ape", 2, kJobsRefused},
    {"verify -j -4 demo.ape", 2, kJobsRefused},
    {"verify --jobs=0 demo.ape", 2, kJobsRefused},
    {"verify -j '' demo.ape", 2, kJobsRefused},
    {"-v", 2, "apedemux: unknown option '-v' (see apedemux --help)\n"},
    {"-v info demo.ape", 2, "apedemux: unknown option '-v' (see apedemux --help)\n"},
    {"help bogus", 2, "apedemux: no command 'bogus' to help with (see apedemux --help)\n"},
    {"frames demo.ape old.ape", 2, "apedemux: The following argument was not expected: old.ape (see apedemux --help)\n"},
    {"info --frames demo.ape", 2,
     "apedemux: The following argument was not expected: --frames (see apedemux --help)\n"},
    {"packets demo.ape --out", 2, "apedemux: --out: 1 required DIR missing (see apedemux --help)\n"},
    {"packets demo.ape --out ''", 2, "apedemux: --out: DIR is empty (see apedemux --help)\n"},
    // The folder for packet files: made here, never its parents, and new or empty.
    {"packets demo.ape --out missing/packets", 1,
     "apedemux: demo.ape: missing/packets: cannot create the folder: No such file or directory\n"},
    {"packets demo.ape --out demo.ape", 1,
     "apedemux: demo.ape: demo.ape: cannot create the folder: a file of that name is there\n"},
    {"packets demo.ape --out .", 1,
     "apedemux: demo.ape: .: the folder already holds files; give a new or an empty one\n"},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << "apedemux " << c.args; }

class ToolErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ToolErrors, OneLineAndExitCode) {
  const ErrorCase& c = GetParam();
  const ToolRun run = RunTool(FixtureDir(), c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
  EXPECT_EQ(run.err, c.err) << c.args;
  if (std::string(c.args).find("--json") == std::string::npos) {
    EXPECT_EQ(run.out, "") << c.args;
  }
}

// With --json the same failure is also one document on standard output: the
// file's entry (or, for a wrong command line, the document) says ok: false
// and carries the message of the line on standard error.
TEST_P(ToolErrors, OneJsonDocument) {
  const ErrorCase& c = GetParam();
  const bool hasJson = std::string(c.args).find("--json") != std::string::npos;
  const std::string args = hasJson ? std::string(c.args) : std::string("--json ") + c.args;
  const ToolRun run = RunTool(FixtureDir(), args);
  EXPECT_EQ(run.exitCode, c.exitCode) << args;
  EXPECT_EQ(run.err, c.err) << args;
  const Json doc = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << args << "\n" << run.out;
  EXPECT_EQ(doc.at("ok"), false);
  const std::string line = c.err;
  if (c.exitCode == 2) {
    EXPECT_EQ(doc.at("error").at("check"), "commandLine");
    EXPECT_EQ("apedemux: " + doc.at("error").at("message").get<std::string>() + " (see apedemux --help)\n", line);
    EXPECT_TRUE(doc.at("files").empty());
    return;
  }
  const Json& entry = OnlyFile(doc);
  EXPECT_EQ(entry.at("ok"), false);
  EXPECT_FALSE(entry.at("error").at("check").get<std::string>().empty());
  EXPECT_TRUE(entry.at("error").contains("offsetBytes"));
  EXPECT_EQ("apedemux: " + entry.at("file").get<std::string>() + ": " +
                entry.at("error").at("message").get<std::string>() + "\n",
            line);
}

std::string ErrorName(const ::testing::TestParamInfo<ErrorCase>& info) {
  return ArgsName(info.param.args);
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolErrors, ::testing::ValuesIn(kErrors), ErrorName);

TEST(ToolHelp, DemoWriterPrintsUsage) {
  const std::string dir = WorkDir() + "/writer";
  std::filesystem::create_directories(dir);
  const std::string base = dir + "/run";
  const std::string command = "cd '" + dir + "' && '" + APEDEMUX_WRITER_PATH + "' --help >'" + base + ".out' 2>'" +
                              base + ".err' </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadText(base + ".out").rfind("usage: write_demo_stream FILE [FRAMES FRAME_BYTES]\n", 0), 0u);
  EXPECT_EQ(ReadText(base + ".err"), "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/--help"));
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: exit code 1 and one line.

const char* const kFullDiskRuns[] = {
    "info demo.ape", "--json info demo.ape", "frames demo.ape", "--json frames demo.ape", "packets demo.ape",
    "seek demo.ape 1", "verify demo.ape", "--json verify demo.ape", "--help",
};

class FullDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(FullDisk, ExitOneWithOneLine) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string err = WorkDir() + "/full.err";
  const std::string command = "cd '" + FixtureDir() + "' && '" + APEDEMUX_PATH + "' " + GetParam() +
                              " >/dev/full 2>'" + err + "' </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadText(err), "apedemux: cannot write to standard output: No space left on device\n");
}

std::string RunName(const ::testing::TestParamInfo<const char*>& info) {
  return ArgsName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Commands, FullDisk, ::testing::ValuesIn(kFullDiskRuns), RunName);

// ---------------------------------------------------------------------------
// What cannot seek is refused at once, saying what it is: a FIFO with no
// writer (a plain open would wait for one forever; timeout(1) ends a hang
// with 124), a socket (which refuses to be opened at all), and a pipe.

bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// A socket bound to |path|; the name stays when the socket is closed.
bool MakeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

struct SpecialFile {
  const char* name;  // in the work folder
  bool (*make)(const std::string& path);
  const char* kind;
};

const SpecialFile kSpecialFiles[] = {
    {"stream.fifo", MakeFifo, "a pipe or FIFO"},
    {"s.ape", MakeSocket, "a socket"},
};

TEST(Unseekable, SpecialFilesAreRefusedWithoutWaiting) {
  for (const SpecialFile& f : kSpecialFiles) {
    const std::string path = WorkDir() + "/" + f.name;
    std::filesystem::remove(path);
    ASSERT_TRUE(f.make(path)) << path << ": " << std::strerror(errno);
    for (const char* command : {"info", "frames", "packets", "seek", "verify"}) {
      SCOPED_TRACE(std::string(f.name) + ": " + command);
      const bool verify = std::string(command) == "verify";
      const std::string args = std::string(command) + " '" + path + "'" + (std::string(command) == "seek" ? " 0" : "");
      const std::string err = WorkDir() + "/special.err";
      const std::string out = WorkDir() + "/special.out";
      const std::string line = "cd '" + FixtureDir() + "' && timeout 20 '" + APEDEMUX_PATH + "' " + args + " >'" +
                               out + "' 2>'" + err + "' </dev/null";
      const int status = std::system(line.c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      // verify's verdict is its result, on standard output.
      const std::string refusal = std::string("needs a seekable file, not ") + f.kind;
      if (verify) {
        EXPECT_EQ(ReadText(out).rfind(path + ": cannot read: " + refusal + "\n", 0), 0u) << ReadText(out);
      } else {
        EXPECT_EQ(ReadText(err), "apedemux: " + path + ": " + refusal + "\n");
      }
    }
  }
}

TEST(Unseekable, PipeIsRefused) {
  const std::string err = WorkDir() + "/pipe.err";
  const std::string line = "cd '" + FixtureDir() + "' && cat demo.ape | timeout 20 '" + APEDEMUX_PATH +
                           "' info /dev/stdin >/dev/null 2>'" + err + "'";
  const int status = std::system(line.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadText(err), "apedemux: /dev/stdin: needs a seekable file, not a pipe or FIFO\n");
}

// ---------------------------------------------------------------------------
// Packet files: as many digits as the count needs, into a folder that is
// new or empty.

TEST(PacketFiles, NamedWithTheDigitsTheCountNeeds) {
  struct Row {
    const char* file;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"one-frame.ape", {"packet-0.bin"}},
      {"old.ape", {"packet-0.bin", "packet-1.bin", "packet-2.bin"}},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string out = WorkDir() + "/names-" + std::to_string(n++);
    std::filesystem::create_directories(out);  // an empty folder is taken
    const ToolRun run = RunTool(FixtureDir(), std::string("packets ") + r.file + " --out " + out);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.names);
  }
}

// ---------------------------------------------------------------------------
// frames, seek and verify of a stream the core takes hold neither of its
// tables: with no room for them in the module's memory
// (APEDEMUX_TEST_MODULE_MEMORY) each gives what it gives with room, where a
// command that built them would fail for want of memory.

struct NoTableCase {
  const char* args;
};

const NoTableCase kNoTableCases[] = {
    {"frames big.ape"},
    {"frames --json big.ape"},
    {"seek big.ape 0 100 199999t 1000000"},
    {"seek --json big.ape 0 100 199999t 1000000"},
    {"verify big.ape"},
    {"verify --json big.ape"},
};

void PrintTo(const NoTableCase& c, std::ostream* os) { *os << "apedemux " << c.args; }

class NoTableHeld : public ::testing::TestWithParam<NoTableCase> {};

TEST_P(NoTableHeld, SameOutputWithoutRoomForTheTables) {
  const std::string dir = WorkDir() + "/no-table";
  std::filesystem::create_directories(dir);
  // 40,000 frames: 1.44 MB of frame table and 160 KB of seek table, each
  // more than the 100 KB the module may have.
  ASSERT_TRUE(WriteSparseStream(dir + "/big.ape", 40000, 16));
  const ToolRun room = RunTool(dir, GetParam().args);
  setenv("APEDEMUX_TEST_MODULE_MEMORY", "100000", 1);
  const ToolRun none = RunTool(dir, GetParam().args);
  unsetenv("APEDEMUX_TEST_MODULE_MEMORY");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(none.exitCode, room.exitCode);
  EXPECT_EQ(none.err, room.err);
  EXPECT_EQ(none.err.find("memory"), std::string::npos) << none.err;
  // Only verify's summary tells a time; the frames' rows are many, and
  // masking them would cost more than the runs.
  if (std::string(GetParam().args).rfind("verify", 0) == 0) {
    EXPECT_EQ(MaskTimes(none.out), MaskTimes(room.out));
  } else {
    EXPECT_EQ(none.out, room.out);
  }
}

std::string NoTableName(const ::testing::TestParamInfo<NoTableCase>& row) { return CaseName(row.param.args); }

INSTANTIATE_TEST_SUITE_P(Commands, NoTableHeld, ::testing::ValuesIn(kNoTableCases), NoTableName);

}  // namespace
