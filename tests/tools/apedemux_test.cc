// apedemux as its users run it: golden output of every command on fixtures
// and on the real files, the JSON read back and checked against the core's
// own frame table and the file's bytes, and every error message with its
// exit code.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ape/parse.h"
#include "support/memory_stream.h"
#include "support/samples.h"
#include "support/tool_fixtures.h"
#include "tests/tools/golden_cases.h"
#include "tests/tools/terminal.h"
#include "tests/tools/tool_runner.h"
#include "tools/apedemux/platform.h"
#include "tools/demo_stream/demo_stream.h"
#include "tools/md5/stream_md5.h"

namespace {

using Json = nlohmann::json;

std::string Counted(size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// The fixtures, written once per test process.
std::string FixtureDir() {
  static const std::string dir = [] {
    const std::string d = WorkDir() + "/fixtures";
    std::filesystem::create_directories(d);
    for (const ToolFixture& f : ToolFixtures()) {
      WriteText(d + "/" + f.name, std::string(f.bytes.begin(), f.bytes.end()));
    }
    // verify's folder tree, and beside it links, which Wine cannot show as
    // such: one that leads nowhere (a file that cannot be read, whoever runs
    // the test), one to a folder, which the walk does not follow, and one to
    // a file, which it checks.
    EXPECT_TRUE(WriteVerifyTree(d));
    std::filesystem::create_directories(d + "/empty");
    std::filesystem::create_directories(d + "/links");
    std::filesystem::create_symlink("nowhere.ape", d + "/links/gone.ape");
    std::filesystem::create_directory_symlink("../tree/albums", d + "/links/albums");
    std::filesystem::create_symlink("../tree/albums/Good.APE", d + "/links/good.ape");
    return d;
  }();
  return dir;
}

// The core's frame table of |bytes|, read in-process.
struct CoreTable {
  explicit CoreTable(const Bytes& bytes) : stream(bytes), info(CreateAPEStreamInfo()) {
    ok = ParseAPEStream(stream.Block(), info, nullptr) == 1;
  }
  ~CoreTable() { DestroyAPEStreamInfo(info); }
  MemoryStream stream;
  APEStreamInfo* info;
  bool ok = false;
};

uint32_t Crc(const Bytes& bytes, uint64_t from, uint64_t count) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data() + from, static_cast<uInt>(count)));
}

std::string HexOf(const uint8_t* b, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b[i]);
    out += text;
  }
  return out;
}

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

// The bytes of frame |i| as a host holding the whole file receives them: the
// last frame may end early with the file.
uint64_t DeliveredSize(const Bytes& file, const APEFrameEntry& e) {
  return std::min<uint64_t>(e.size, file.size() - static_cast<uint64_t>(e.position));
}

// The one file entry of a single-file command's document.
const Json& OnlyFile(const Json& doc) {
  static const Json kNone = Json::object();
  if (!doc.contains("files") || doc["files"].size() != 1) {
    ADD_FAILURE() << "not one file entry: " << doc.dump();
    return kNone;
  }
  return doc["files"][0];
}

// Every packet of `packets --json` against the file and the core's table.
void ExpectPacketsMatchFile(const Bytes& file, const Json& doc) {
  CoreTable core(file);
  ASSERT_TRUE(core.ok);
  const Json& entry = OnlyFile(doc);
  EXPECT_EQ(entry.at("ok"), true);
  EXPECT_EQ(doc.at("ok"), true);
  const Json& packets = entry.at("packets");
  ASSERT_EQ(packets.size(), core.info->totalFrames);
  EXPECT_EQ(entry.at("count"), core.info->totalFrames);
  uint64_t total = 0;
  for (uint32_t i = 0; i < core.info->totalFrames; ++i) {
    const APEFrameEntry& e = core.info->frames[i];
    const Json& p = packets[i];
    const uint64_t size = DeliveredSize(file, e);
    EXPECT_EQ(p.at("index"), i);
    EXPECT_EQ(p.at("lengthBytes"), size + 8) << "packet " << i;
    EXPECT_EQ(p.at("blockCount"), i + 1 == core.info->totalFrames ? core.info->finalFrameBlockCount
                                                                   : core.info->blocksPerFrame);
    EXPECT_EQ(p.at("skipBytes"), e.skip);
    if (i == 0) {
      EXPECT_EQ(p.at("timestampTicks"), 0);
    } else {
      EXPECT_TRUE(p.at("timestampTicks").is_null()) << "packet " << i;
    }
    EXPECT_EQ(p.at("crc32"), Hex8(Crc(file, static_cast<uint64_t>(e.position), size))) << "packet " << i;
    // The audio's own time: the frame's first block at the stream's rate.
    EXPECT_DOUBLE_EQ(p.at("audioStartSeconds").get<double>(),
                     static_cast<double>(i) * core.info->blocksPerFrame / core.info->sampleRate);
    total += size + 8;
  }
  EXPECT_EQ(entry.at("totalBytes"), total);
}

// ---------------------------------------------------------------------------
// Golden output on the fixtures.


class FixtureGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FixtureGolden, Output) {
  const GoldenCase& c = GetParam();
  const ToolRun run = RunTool(FixtureDir(), c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
  EXPECT_EQ(run.err, c.err) << c.args;
  ExpectGolden(c.golden, run.out);
}

std::string GoldenName(const ::testing::TestParamInfo<GoldenCase>& info) {
  return CaseName(std::to_string(info.index) + "_" + info.param.golden);
}

INSTANTIATE_TEST_SUITE_P(Commands, FixtureGolden, ::testing::ValuesIn(kFixtureGoldens), GoldenName);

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
  return CaseName(std::to_string(info.index) + "_" + info.param.args);
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolErrors, ::testing::ValuesIn(kErrors), ErrorName);

TEST(ToolHelp, HelpAndVersion) {
  const ToolRun help = RunTool(FixtureDir(), "--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  // It opens with one short line per command.
  const char* commands[] = {"info ", "frames ", "packets ", "seek ", "verify ", "help "};
  size_t at = 0;
  for (const char* command : commands) {
    const size_t end = help.out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = help.out.substr(at, end - at);
    EXPECT_EQ(line.rfind(command, 0), 0u) << line;
    EXPECT_LE(line.size(), 100u) << line;
    at = end + 1;
  }
  for (const char* word : {"Usage: apedemux", "--json", "46080", "Exit codes"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const ToolRun helpCommand = RunTool(FixtureDir(), "help");
  EXPECT_EQ(helpCommand.exitCode, 0);
  EXPECT_EQ(helpCommand.out, help.out);
  const ToolRun seekHelp = RunTool(FixtureDir(), "seek --help");
  EXPECT_EQ(seekHelp.exitCode, 0);
  for (const char* form : {"ticks", "\"1:30\"", "\"1:02:03.5\"", "\".5\"", "\"5.\""}) {
    EXPECT_NE(seekHelp.out.find(form), std::string::npos) << form;
  }
  const ToolRun helpSeek = RunTool(FixtureDir(), "help seek");
  EXPECT_EQ(helpSeek.exitCode, 0);
  EXPECT_EQ(helpSeek.out, seekHelp.out);
  const ToolRun version = RunTool(FixtureDir(), "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "apedemux 1.0.0\n");
}

// With --json, help and the version are one document like any other: the
// help's text is the one printed without --json, wherever --json stands.
struct JsonHelpCase {
  const char* args;
  const char* plain;  // the same request without --json
  const char* topic;  // null: the tool's own help
};

const JsonHelpCase kJsonHelp[] = {
    {"--json help", "help", nullptr},
    {"--json --help", "--help", nullptr},
    {"help --json", "help", nullptr},
    {"--json help verify", "help verify", "verify"},
    {"--json verify --help", "verify --help", "verify"},
    {"seek --help --json", "seek --help", "seek"},
};

TEST(ToolHelp, JsonDocuments) {
  for (const JsonHelpCase& c : kJsonHelp) {
    SCOPED_TRACE(c.args);
    const ToolRun plain = RunTool(FixtureDir(), c.plain);
    const ToolRun run = RunTool(FixtureDir(), c.args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const Json doc = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc.at("command"), "help");
    EXPECT_TRUE(doc.at("files").empty());
    EXPECT_EQ(doc.at("topic"), c.topic != nullptr ? Json(c.topic) : Json(nullptr));
    EXPECT_EQ(doc.at("help"), plain.out);
    EXPECT_EQ(doc.at("ok"), true);
  }
  for (const char* args : {"--json --version", "--version --json"}) {
    SCOPED_TRACE(args);
    const ToolRun run = RunTool(FixtureDir(), args);
    EXPECT_EQ(run.exitCode, 0);
    const Json doc = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc, Json::parse(R"({"command": null, "files": [], "version": "1.0.0", "ok": true})"));
  }
}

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
    {"verify old.ape", 0, "old.ape: no MD5 (old layout): "},
    {"verify tree/old demo.ape", 0, "tree/old/old.ape: no MD5"},
    {"verify tree/albums/damaged.ape", 1, "tree/albums/damaged.ape: DAMAGED: "},
    {"verify tree/albums/tag-count.ape", 1, "tree/albums/tag-count.ape: DAMAGED: "},
    {"verify tree/v3920.ape", 3, "tree/v3920.ape: not taken by the module: "},
    {"verify tree/tag-in-front.ape", 3, "tree/tag-in-front.ape: not taken by the module: "},
    {"verify demo.ape old.ape tree/v3920.ape", 3, "demo.ape: ok ("},
    // Damage and a file that cannot be read outweigh one the module does not take.
    {"verify tree/v3920.ape tree/albums/damaged.ape", 1, "tree/v3920.ape: not taken by the module: "},
    {"verify tree/v3920.ape links/gone.ape", 1, "tree/v3920.ape: not taken by the module: "},
    // Nothing found is a failure.
    {"verify empty", 1, ""},
    // Behind the tag, a stream that is damaged itself.
    {"verify id3-decreasing.ape", 1, "id3-decreasing.ape: DAMAGED: no 'MAC ' signature at offset 0: "},
    {"verify links/gone.ape", 1, "links/gone.ape: cannot read: cannot follow the symbolic link: No such file or directory\n"},
    {"verify /dev/null", 1, "/dev/null: cannot read: needs a seekable file, not a character device\n"},
    // A file named here is checked whatever its name; a link to a folder
    // named here is followed.
    {"verify not-ape.bin", 3, "not-ape.bin: not taken by the module: "},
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
  return CaseName(std::to_string(info.index) + "_" + info.param.args);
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
            "big.ape: not taken by the module: the stream passes 4 GiB at frame 4 (the module reads 32-bit offsets)\n");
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
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (setup.fileSizeLimit != RLIM_INFINITY) {
      // The limit through prlimit(1), which sets it for the tool alone: a
      // checker that runs the tool (valgrind, which writes its own log) is
      // told to leave prlimit and what it starts as they are.
      signal(SIGXFSZ, SIG_IGN);
      const std::string fsize = "--fsize=" + std::to_string(setup.fileSizeLimit);
      std::vector<char*> limited = {const_cast<char*>("prlimit"), const_cast<char*>(fsize.c_str()),
                                    const_cast<char*>("--")};
      limited.insert(limited.end(), argv.begin(), argv.end());
      execvp("prlimit", limited.data());
      _exit(127);
    }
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
};

const SignalCase kSignalCases[] = {
    {"VerifySigint", Stopped::kVerify, {}, {SIGINT}, 130},
    {"VerifySigterm", Stopped::kVerify, {}, {SIGTERM}, 143},
    {"VerifySighup", Stopped::kVerify, {}, {SIGHUP}, 129},
    {"VerifyJsonSigterm", Stopped::kVerifyJson, {}, {SIGTERM}, 143},
    {"VerifyJsonSighup", Stopped::kVerifyJson, {}, {SIGHUP}, 129},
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
  std::vector<std::string> args = {"verify", "-j", "2", dir};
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
// is left without the packet's temporary file and without the lock.
TEST(PacketFolderLock, AFailedWriteNamesItsReason) {
  const std::string out = WorkDir() + "/too-large";
  ChildSetup setup;
  setup.fileSizeLimit = 32;
  const ChildRun run = RunChild(FixtureDir(), {"packets", "demo.ape", "--out", out}, setup);
  ASSERT_TRUE(WIFEXITED(run.status)) << Described(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_EQ(run.err, "apedemux: demo.ape: " + out + "/packet-00.bin: cannot write: File too large\n");
  EXPECT_EQ(Names(out), std::vector<std::string>());
}

// ---------------------------------------------------------------------------
// The JSON read back.

Json RunJson(const std::string& args, int exitCode = 0) {
  const ToolRun run = RunTool(FixtureDir(), args);
  EXPECT_EQ(run.exitCode, exitCode) << args << "\n" << run.err;
  return Json::parse(run.out);
}

TEST(ToolJson, InfoAgreesWithTheFixture) {
  const ApeFixture f = DemoStreamFixture();
  const Json doc = RunJson("info --json demo.ape");
  const Json& file = OnlyFile(doc);
  EXPECT_EQ(file.at("ok"), true);
  const Json& probe = file.at("probe");
  EXPECT_EQ(probe.at("formatCode"), 0x20455041);
  EXPECT_EQ(probe.at("formatCodeText"), "APE ");
  EXPECT_EQ(probe.at("name"), "APE Audio");
  EXPECT_EQ(probe.at("description"), "Monkey's Audio");
  // The module's duration counts whole frames at 46080 blocks per second;
  // the audio's length counts blocks at the stream's own rate.
  EXPECT_EQ(probe.at("moduleDurationSeconds"), static_cast<double>(f.frames.size() * 73728) / 46080.0);
  EXPECT_EQ(probe.at("sampleRateHz"), f.sampleRate);
  EXPECT_EQ(probe.at("channels"), f.channelCount);
  EXPECT_EQ(probe.at("bitsPerSample"), f.bitsPerSample);

  CoreTable core(f.Build());
  ASSERT_TRUE(core.ok);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < core.info->totalFrames; ++i) largest = std::max(largest, core.info->frames[i].size + 8);
  const Json& stream = file.at("stream");
  EXPECT_EQ(stream.at("version"), f.version);
  EXPECT_EQ(stream.at("compressionLevel"), f.compressionLevel);
  EXPECT_EQ(stream.at("formatFlags"), f.formatFlags);
  EXPECT_EQ(stream.at("frames"), f.frames.size());
  EXPECT_EQ(stream.at("blocksPerFrame"), f.blocksPerFrame);
  EXPECT_EQ(stream.at("finalFrameBlocks"), f.finalFrameBlockCount);
  const uint64_t totalBlocks = (f.frames.size() - 1) * f.blocksPerFrame + f.finalFrameBlockCount;
  EXPECT_EQ(stream.at("totalBlocks"), totalBlocks);
  EXPECT_EQ(stream.at("audioLengthSeconds"), static_cast<double>(totalBlocks) / f.sampleRate);
  EXPECT_EQ(stream.at("firstFramePositionBytes"), f.FirstFramePosition());
  EXPECT_EQ(stream.at("frameDataBytes"), f.Build().size() - f.FirstFramePosition());
  EXPECT_EQ(stream.at("largestPacketBytes"), largest);
  EXPECT_EQ(stream.at("codecExtraData"), "960fd0070000");  // 3990, 2000, flags 0
}

TEST(ToolJson, FramesAreTheCoreFrameTable) {
  for (const char* name : {"demo.ape", "old.ape", "one-frame.ape"}) {
    SCOPED_TRACE(name);
    CoreTable core(FixtureBytes(name));
    ASSERT_TRUE(core.ok);
    const Json doc = RunJson(std::string("frames --json ") + name);
    EXPECT_EQ(doc.at("command"), "frames");
    const Json& entry = OnlyFile(doc);
    EXPECT_EQ(entry.at("file"), name);
    EXPECT_EQ(entry.at("ok"), true);
    EXPECT_EQ(entry.at("frames"), core.info->totalFrames);
    const Json& frames = entry.at("table");
    ASSERT_EQ(frames.size(), core.info->totalFrames);
    for (uint32_t i = 0; i < core.info->totalFrames; ++i) {
      const APEFrameEntry& e = core.info->frames[i];
      EXPECT_EQ(frames[i].at("index"), i);
      EXPECT_EQ(frames[i].at("positionBytes"), e.position);
      EXPECT_EQ(frames[i].at("sizeBytes"), e.size);
      EXPECT_EQ(frames[i].at("skipBytes"), e.skip);
      EXPECT_EQ(frames[i].at("blockCount"), e.blockCount);
      EXPECT_EQ(frames[i].at("timestampTicks"), e.timestamp);
      const uint64_t firstBlock = static_cast<uint64_t>(i) * core.info->blocksPerFrame;
      EXPECT_EQ(frames[i].at("firstBlock"), firstBlock);
      EXPECT_EQ(frames[i].at("audioStartSeconds"), static_cast<double>(firstBlock) / core.info->sampleRate);
    }
  }
}

TEST(ToolJson, PacketsAreTheFileBytes) {
  for (const char* name : {"demo.ape", "old.ape", "one-frame.ape"}) {
    SCOPED_TRACE(name);
    ExpectPacketsMatchFile(FixtureBytes(name), RunJson(std::string("packets --json ") + name));
  }
}

TEST(ToolJson, PacketFilesHoldPrefixAndFrame) {
  const std::string out = WorkDir() + "/packets";
  const ToolRun run = RunTool(FixtureDir(), "packets demo.ape --out " + out);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress line when standard error is not a terminal
  const Bytes file = FixtureBytes("demo.ape");
  CoreTable core(file);
  ASSERT_TRUE(core.ok);
  // Ten packets: names of two digits.
  for (uint32_t i = 0; i < core.info->totalFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/packet-%02u.bin", i);
    const std::string bytes = ReadText(out + name);
    const APEFrameEntry& e = core.info->frames[i];
    const uint64_t size = DeliveredSize(file, e);
    ASSERT_EQ(bytes.size(), size + 8) << name;
    const uint32_t blocks = i + 1 == core.info->totalFrames ? core.info->finalFrameBlockCount : core.info->blocksPerFrame;
    const std::string prefix = {static_cast<char>(blocks), static_cast<char>(blocks >> 8),
                                static_cast<char>(blocks >> 16), static_cast<char>(blocks >> 24),
                                static_cast<char>(e.skip), 0, 0, 0};
    EXPECT_EQ(bytes.substr(0, 8), prefix) << name;
    EXPECT_EQ(bytes.substr(8), std::string(file.begin() + e.position, file.begin() + e.position + size)) << name;
  }
}

// The tool with standard error on a pseudo-terminal and standard output in
// a file: the progress line is on the terminal alone, each redraw leaves
// nothing of the line before, and the last thing sent blanks the line.
void ExpectProgressOnTerminal(const std::string& dir, const std::string& args, const std::vector<std::string>& shown,
                              const char* notShown) {
  SCOPED_TRACE(args);
  static int n = 0;
  const std::string out = WorkDir() + "/progress-" + std::to_string(n++);
  std::vector<std::string> argv = {APEDEMUX_PATH};
  for (size_t at = 0; at < args.size();) {
    const size_t space = args.find(' ', at);
    std::string word = args.substr(at, space == std::string::npos ? std::string::npos : space - at);
    if (word == "OUT") word = out;
    argv.push_back(word);
    at = space == std::string::npos ? args.size() : space + 1;
  }
  const TerminalRun run = RunOnTerminal(dir, argv, out + ".stdout");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  size_t at = 0;
  for (const std::string& s : shown) {
    at = run.tty.find(s, at);
    ASSERT_NE(at, std::string::npos) << s << "\n" << run.tty;
  }
  EXPECT_EQ(ReadText(out + ".stdout").find(notShown), std::string::npos);
  if (shown.empty()) {
    EXPECT_EQ(run.tty, "");
    return;
  }
  const std::vector<Redraw> redraws = Redraws(run.tty);
  ASSERT_FALSE(redraws.empty()) << run.tty;
  for (const Redraw& r : redraws) {
    EXPECT_EQ(r.shown, r.written) << "what is left of the line before";
    EXPECT_EQ(r.written.find("inf"), std::string::npos) << r.written;
    EXPECT_EQ(r.written.find("nan"), std::string::npos) << r.written;
  }
  EXPECT_EQ(redraws.back().shown, "") << "the line is erased at the end";
  EXPECT_EQ(run.tty.back(), '\r');
}

TEST(ToolProgress, OnStandardErrorWhenItIsATerminal) {
  ExpectProgressOnTerminal(FixtureDir(), "packets demo.ape --out OUT",
                           {"writing packet 1 of 10", "writing packet 10 of 10"}, "writing");
  ExpectProgressOnTerminal(FixtureDir(), "verify -j 1 tree", {"verify: ", " of 7 files, ", " of 0.1 MB, "}, "files, ");
  ExpectProgressOnTerminal(FixtureDir(), "--json verify tree", {}, "files, ");
}

// While the first file is checked no byte is done yet: the line says so and
// gives no time left (no rate to divide by). The first file is 256 MiB of
// frames kept as a hole, so that its MD5 takes several redraws.
TEST(ToolProgress, NoTimeLeftBeforeTheFirstByte) {
  const std::string dir = WorkDir() + "/progress-slow";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteSparseStream(dir + "/a.ape", 2, 128u << 20));
  WriteText(dir + "/b.ape", ReadText(FixtureDir() + "/demo.ape"));
  struct stat st {};
  ASSERT_EQ(stat((dir + "/a.ape").c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 >= (uint64_t{1} << 20)) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "the file system here keeps no holes";
  }
  const std::string out = WorkDir() + "/progress-slow";
  const TerminalRun run = RunOnTerminal(dir, {APEDEMUX_PATH, "verify", "-j", "1", "a.ape", "b.ape"}, out + ".stdout");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;  // a.ape stores no MD5: it fails, whatever its line
  const std::vector<Redraw> redraws = Redraws(run.tty);
  ASSERT_FALSE(redraws.empty()) << run.tty;
  const std::string& first = redraws.front().written;
  EXPECT_EQ(first.rfind("verify: 0 of 2 files, 0.0 of 268.5 MB, 0.0 MB/s", 0), 0u) << first;
  EXPECT_EQ(first.find(" s left"), std::string::npos) << first;
  for (const Redraw& r : redraws) {
    EXPECT_EQ(r.shown, r.written) << "what is left of the line before";
    EXPECT_EQ(r.written.find("inf"), std::string::npos) << r.written;
  }
  EXPECT_EQ(redraws.back().shown, "");
}

TEST(ToolJson, SeekTargetsChooseTheirFrames) {
  // 1.6 s a frame (73,728 blocks): a target on a frame's start between the
  // first and the last chooses the frame before it.
  struct Row {
    const char* target;
    int64_t ticks;
    uint32_t frame;
  };
  const Row rows[] = {{"0", 0, 0},           {"1.6", 16000000, 0},    {"1.6000001", 16000001, 1},
                      {"-1", -10000000, 0},  {"4.8s", 48000000, 2},   {"64000001t", 64000001, 4},
                      {"14.4", 144000000, 9}, {"1000", 10000000000, 9}};
  std::string args = "seek --json demo.ape";
  for (const Row& r : rows) args += std::string(" ") + r.target;
  const Json doc = RunJson(args);
  CoreTable core(FixtureBytes("demo.ape"));
  ASSERT_TRUE(core.ok);
  const Json& seeks = OnlyFile(doc).at("seeks");
  ASSERT_EQ(seeks.size(), std::size(rows));
  for (size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].target);
    const Json& s = seeks[k];
    const APEFrameEntry& e = core.info->frames[rows[k].frame];
    EXPECT_EQ(s.at("target"), rows[k].target);
    EXPECT_EQ(s.at("targetTicks"), rows[k].ticks);
    EXPECT_EQ(s.at("frame"), rows[k].frame);
    EXPECT_EQ(s.at("returnedTicks"), e.timestamp);
    EXPECT_EQ(s.at("audioStartSeconds"), static_cast<double>(rows[k].frame) * 73728 / 44100);
    EXPECT_EQ(s.at("packet").at("timestampTicks"), e.timestamp);
    EXPECT_EQ(s.at("packet").at("skipBytes"), e.skip);
  }
}

TEST(ToolJson, VerifyReportsEveryProblem) {
  const Json doc = RunJson("verify --json demo.ape cut-frames.ape decreasing.ape", 1);
  const Json& files = doc.at("files");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].at("ok"), true);
  EXPECT_TRUE(files[0].at("problems").empty());
  EXPECT_EQ(files[1].at("ok"), false);
  EXPECT_EQ(files[1].at("frames"), 10);
  // Frames 5 to 8 lie past the cut, and the file ends before the stream.
  EXPECT_EQ(files[1].at("problems").size(), 5u);
  EXPECT_EQ(files[1].at("md5").at("status"), "unchecked");
  EXPECT_EQ(files[1].at("layout").at("truncatedBytes"), DemoStream().size() - kCutFramesLength);
  EXPECT_EQ(files[2].at("ok"), false);
  EXPECT_TRUE(files[2].at("frames").is_null());
  // The parse stops at the first decrease (frame 4), and so does the check.
  EXPECT_EQ(files[2].at("problems").size(), 1u);
}

// ---------------------------------------------------------------------------
// What verify finds: the problems of a file, each at its edge, and the MD5's
// verdict, with no read failing on the way.

// A file for a row: a sample (nothing when the samples are absent) or
// fixture bytes, changed as the row says.
using FileMaker = std::optional<Bytes> (*)();

// mac-399.ape's first |length| bytes; nothing without the samples.
std::optional<Bytes> Mac399CutTo(size_t length) {
  std::optional<Bytes> sample = ReadSample("mac-399.ape");
  if (sample) sample = Cut(*sample, length);
  return sample;
}

// The old-layout stream of 3 frames of 1,001 bytes, its last frame starting
// at byte 2,046 and the file ending 1,001 bytes after it.
ApeFixture OldThreeFrames(uint32_t terminatingDataLength) {
  ApeFixture f = ApeFixture::OldLayout(3, 1001);
  f.terminatingDataLength = terminatingDataLength;
  return f;
}

// The demo stream (it ends at byte 16990), then |tail|.
std::optional<Bytes> DemoThen(const Bytes& tail) { return Concat(DemoStream(), tail); }

// A tag of two items (Artist: Someone, Title: Demo), 72 bytes of footer and
// items, with its 32-byte header when |withHeader|; |field| (8: the size,
// 12: the item count) of its footer, or of its header when |inHeader|, set
// to |v|.
Bytes TwoItemTag(bool withHeader, size_t field = 0, uint32_t v = 0, bool inHeader = false) {
  Bytes tag = ApeTag({{"Artist", "Someone"}, {"Title", "Demo"}}, withHeader);
  if (field != 0) Put32At(tag, (inHeader ? 0 : tag.size() - 32) + 4 + field, v);
  return tag;
}

// A 10-byte ID3v2 tag in front of |stream|.
Bytes BehindId3v2(const Bytes& stream) { return Concat(Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, stream); }

// What a row checks of the file's JSON entry beyond its problems and MD5
// status, with the file's bytes at hand.
using EntryCheck = void (*)(const Json& entry, const Bytes& file);

struct VerifyCase {
  const char* name;
  FileMaker make;
  std::vector<std::string> problems;
  const char* md5;  // md5.status
  const char* verdict = nullptr;  // when set, the entry's verdict; a file not taken exits non-zero
  const char* message = nullptr;  // when set, the start of the entry's message
  EntryCheck check = nullptr;
};

// The header fields of the stream that ApeFixture::NewLayout(2, 100) or
// OldLayout(2, 100) writes, as verify's JSON shows them.
void ExpectFixtureHeader(const Json& stream, int version) {
  ASSERT_TRUE(stream.is_object()) << stream.dump();
  EXPECT_EQ(stream.at("version"), version);
  EXPECT_EQ(stream.at("compressionLevel"), 2000);
  EXPECT_EQ(stream.at("channels"), 2);
  EXPECT_EQ(stream.at("sampleRateHz"), 44100);
  EXPECT_EQ(stream.at("frames"), 2);
}

// The part names of the entry's layout, in order.
std::vector<std::string> PartsOf(const Json& entry) {
  std::vector<std::string> parts;
  if (!entry.at("layout").is_object()) return parts;
  for (const Json& p : entry.at("layout").at("parts")) parts.push_back(p.at("part").get<std::string>());
  return parts;
}

const VerifyCase kVerifyCases[] = {
    // mac-399.ape: frame data from byte 29,204; frame 1 ends at 81,944; the
    // stream ends at 85,212.
    {"sample cut where the frame data starts",
     [] { return Mac399CutTo(29204); },
     {"the frame data would start at byte 29204, at or past the end of the file (29204 bytes)",
      "frame 0 (bytes 29204 to 55528) runs past the end of the file (29204 bytes)",
      "frame 1 (bytes 55524 to 81944) runs past the end of the file (29204 bytes)",
      "the file is truncated: it ends 56008 bytes before the stream's declared end (byte 85212)"},
     "unchecked"},
    {"sample cut where frame 1 ends",
     [] { return Mac399CutTo(81944); },
     {"the file is truncated: it ends 3268 bytes before the stream's declared end (byte 85212)"},
     "unchecked"},
    {"sample short of its last byte",
     [] { return Mac399CutTo(85211); },
     {"the file is truncated: it ends 1 byte before the stream's declared end (byte 85212)"},
     "unchecked"},
    // regions.ape's frames start at 132, 533 and 934: a frame data length of
    // 802 ends it where frame 2 starts.
    {"frame 2 starts where the frame data ends",
     [] {
       ApeFixture f = RegionsFixture();
       f.frameDataLength = 802;
       return std::optional<Bytes>(WithMd5(f.Build()));
     },
     {"frame 2 starts at byte 934, at or past the end of the frame data (byte 934)"},
     "match"},
    {"old layout: the last frame starts where the terminating data does",
     [] { return std::optional<Bytes>(OldThreeFrames(1001).Build()); },
     {"the last frame (frame 2) is missing: it starts at byte 2046, the frame data ends at byte 2046"},
     "none"},
    {"old layout: the last frame starts inside the terminating data",
     [] { return std::optional<Bytes>(OldThreeFrames(1002).Build()); },
     {"the last frame (frame 2) is missing: it starts at byte 2046, the frame data ends at byte 2045"},
     "none"},
    {"old layout: the terminating data ends where the last frame starts",
     [] { return std::optional<Bytes>(OldThreeFrames(1000).Build()); },
     {},
     "none"},
    // The first version of the new layout stores an MD5 as the later ones do.
    {"version 3980",
     [] {
       ApeFixture f = RegionsFixture();
       f.version = 3980;
       return std::optional<Bytes>(WithMd5(f.Build()));
     },
     {},
     "match"},
    // More seek-table entries than verify holds at once: the entries are
    // digested in runs, each from where the last one stopped.
    {"300000 frames", [] { return std::optional<Bytes>(PseudoRandomStream(300000, 4)); }, {}, "match"},
    // The tail is part of the file: a tag that is not what it declares makes
    // the file damaged, and the line still tells the audio's MD5.
    {"an APEv2 tag cut inside its items",
     [] { return DemoThen(Cut(ApeTag({{"Cover Art (Front)", std::string(5000, 'c')}}, true), 3000)); },
     {"the APEv2 tag at byte 16990 is cut at byte 19990 (declared 5090 bytes)"},
     "match",
     nullptr,
     "the APEv2 tag at byte 16990 is cut at byte 19990 (declared 5090 bytes); the stream's MD5 matches"},
    {"an APEv2 footer of size 0", [] { return DemoThen(TwoItemTag(false, 8, 0)); },
     {"the APEv2 footer at byte 17030 declares a size of 0 bytes, less than the 32 of the footer itself"},
     "match"},
    {"an APEv2 footer larger than the file", [] { return DemoThen(TwoItemTag(false, 8, 1000000)); },
     {"the APEv2 footer at byte 17030 declares a size of 1000000 bytes, more than the 72 bytes from byte 16990 hold"},
     "match"},
    {"an APEv2 header whose footer is zeroed",
     [] {
       Bytes tag = TwoItemTag(true);
       std::fill(tag.end() - 32, tag.end(), 0);
       return DemoThen(tag);
     },
     {"the APEv2 header at byte 16990 declares a footer at byte 17062, which is not there"},
     "match"},
    {"an APEv2 header and footer that disagree", [] { return DemoThen(TwoItemTag(true, 12, 3, true)); },
     {"the APEv2 tag's header and footer disagree: the footer at byte 17062 declares 72 bytes and 2 items, the "
      "header at byte 16990 72 bytes and 3 items"},
     "match"},
    {"an APEv2 footer counting fewer items than the tag holds", [] { return DemoThen(TwoItemTag(false, 12, 1)); },
     {"the APEv2 tag declares 1 item, its bytes hold 2"},
     "match"},
    {"an APEv2 item whose value runs past the footer",
     [] {
       Bytes tag = TwoItemTag(false);
       Put32At(tag, 0, 100);  // Artist's value size
       return DemoThen(tag);
     },
     {"the APEv2 tag's item 1 (Artist) runs past its footer at byte 17030"},
     "match"},
    {"an ID3v1 tag cut short", [] { return DemoThen(Cut(Id3v1Tag(), 100)); },
     {"the ID3v1 tag at byte 16990 is cut: the file ends 100 bytes into its 128"},
     "match"},
    {"an ID3v1 tag cut short after an APEv2 tag", [] { return DemoThen(Concat(TwoItemTag(false), Cut(Id3v1Tag(), 3))); },
     {"the ID3v1 tag at byte 17062 is cut: the file ends 3 bytes into its 128"},
     "match"},
    {"bytes after the tags", [] { return DemoThen(Concat(TwoItemTag(true), Bytes(1000, 0xEE))); },
     {},
     "match",
     nullptr,
     "MD5 matches, 10 frames, 15.1 s; 1000 bytes after the tags belong to neither"},
    // The stored MD5 of the first version that stores one stays in the JSON.
    {"version 3980 keeps its stored MD5",
     [] {
       ApeFixture f = RegionsFixture();
       f.version = 3980;
       return std::optional<Bytes>(WithMd5(f.Build()));
     },
     {},
     "match",
     "ok",
     nullptr,
     [](const Json& entry, const Bytes& file) {
       EXPECT_EQ(entry.at("md5").at("storedMd5"), HexOf(file.data() + 36, 16));
       EXPECT_EQ(entry.at("md5").at("computedMd5"), HexOf(file.data() + 36, 16));
     }},
    // Streams behind an ID3v2 tag: checked as they stand, every byte named
    // the file's, and never passed, since the module plays no file so.
    {"old layout behind an ID3v2 tag",
     [] { return std::optional<Bytes>(BehindId3v2(ApeFixture::OldLayout(2, 100).Build())); },
     {"an ID3v2 tag of 10 bytes stands in front, and the module plays no file with a tag in front"},
     "none",
     "notTaken",
     "an ID3v2 tag of 10 bytes stands in front (stripped of the tag it plays); the stream behind the tag is of the "
     "old layout, without MD5"},
    {"version 3920 behind an ID3v2 tag",
     [] {
       ApeFixture f = ApeFixture::OldLayout(2, 100);
       f.version = 3920;
       return std::optional<Bytes>(BehindId3v2(f.Build()));
     },
     {"no 'MAC ' signature at offset 0: an ID3v2 tag of 10 bytes stands there, and the module plays no file with a "
      "tag in front; the stream behind it is rejected too: version 3920 outside 3950 to 3990"},
     "unchecked",
     "notTaken"},
    // The demo stream cut inside frame 5 (at its byte 9000), behind the tag.
    {"cut inside a frame behind an ID3v2 tag",
     [] { return std::optional<Bytes>(BehindId3v2(Cut(DemoStream(), kCutFramesLength))); },
     {"frame 5 (bytes 8398 to 10290) runs past the end of the file (9010 bytes)",
      "frame 6 (bytes 10286 to 12090) runs past the end of the file (9010 bytes)",
      "frame 7 (bytes 12086 to 13810) runs past the end of the file (9010 bytes)",
      "frame 8 (bytes 13806 to 15450) runs past the end of the file (9010 bytes)",
      "the file is truncated: it ends 7990 bytes before the stream's declared end (byte 17000)"},
     "unchecked",
     "damaged",
     nullptr,
     [](const Json& entry, const Bytes&) {
       EXPECT_EQ(entry.at("problems")[0].at("offsetBytes"), 8398);
       EXPECT_EQ(entry.at("streamOffsetBytes"), 10);
     }},
    // A version outside the window, of the new layout, with a descriptor of
    // 60 bytes: its header is read where the descriptor's length puts it.
    {"version 3991 with a descriptor of 60 bytes",
     [] {
       ApeFixture f = ApeFixture::NewLayout(2, 100);
       f.version = 3991;
       f.descriptorLength = 60;
       return std::optional<Bytes>(f.Build());
     },
     {"version 3991 outside 3950 to 3990"},
     "unchecked",
     "notTaken",
     "version 3991 (the module takes 3950 to 3990); its header: 2 frames, 2 channels, 44100 Hz, compression level 2000",
     [](const Json& entry, const Bytes&) {
       ExpectFixtureHeader(entry.at("stream"), 3991);
       EXPECT_EQ(entry.at("stream").at("bitsPerSample"), 16);
     }},
    // The first frame too large for a packet: what the parse read before it
    // stopped (the header, the stream's parts) stays in the JSON.
    {"first frame too large for a packet",
     [] {
       ApeFixture f = ApeFixture::NewLayout(2, 100);
       const uint32_t first = f.FirstFramePosition();
       f.seekTable = std::vector<uint32_t>{first, first + 0x7FFFFFF8};
       return std::optional<Bytes>(f.Build());
     },
     {"frame 0 would make a packet of more than 2147483647 bytes"},
     "unchecked",
     "damaged",
     nullptr,
     [](const Json& entry, const Bytes&) {
       ExpectFixtureHeader(entry.at("stream"), 3990);
       EXPECT_EQ(PartsOf(entry),
                 (std::vector<std::string>{"descriptor", "header", "seekTable", "headerData", "frameData", "terminatingData"}));
     }},
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyFinds : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyFinds, ProblemsAndMd5) {
  const VerifyCase& c = GetParam();
  const std::optional<Bytes> bytes = c.make();
  if (!bytes) GTEST_SKIP() << "sample not found in " << SamplesDir();
  const std::string dir = WorkDir() + "/verify-finds";
  std::filesystem::create_directories(dir);
  WriteText(dir + "/file.ape", std::string(bytes->begin(), bytes->end()));
  const ToolRun run = RunTool(dir, "verify --json file.ape");
  EXPECT_EQ(run.err, "");  // no read failed
  const bool notTaken = c.verdict != nullptr && std::string(c.verdict) == "notTaken";
  if (notTaken) {
    EXPECT_NE(run.exitCode, 0);
  } else {
    EXPECT_EQ(run.exitCode, c.problems.empty() ? 0 : 1);
  }
  const Json doc = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  const Json& entry = OnlyFile(doc);
  std::vector<std::string> messages;
  for (const Json& p : entry.at("problems")) messages.push_back(p.at("message").get<std::string>());
  EXPECT_EQ(messages, c.problems);
  EXPECT_EQ(entry.at("md5").at("status"), c.md5);
  EXPECT_FALSE(entry.contains("error")) << entry.dump();
  if (c.verdict != nullptr) {
    EXPECT_EQ(entry.at("verdict"), c.verdict);
  }
  if (c.message != nullptr) {
    EXPECT_EQ(entry.at("message").get<std::string>().rfind(c.message, 0), 0u) << entry.at("message");
  }
  if (c.check != nullptr) c.check(entry, *bytes);
}

std::string VerifyName(const ::testing::TestParamInfo<VerifyCase>& info) { return CaseName(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Files, VerifyFinds, ::testing::ValuesIn(kVerifyCases), VerifyName);

// ---------------------------------------------------------------------------
// The real files, where their folder is present.


class SampleFiles : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleFiles, Output) {
  const SampleCase& c = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, c.sample);
  (void)bytes;
  const ToolRun run = RunTool(SamplesDir(), std::string(c.args) + " " + c.sample);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.err, c.err);
  if (c.golden != nullptr) {
    ExpectGolden(c.golden, run.out);
  } else {
    EXPECT_EQ(run.out, "");
  }
}

std::string SampleName(const ::testing::TestParamInfo<SampleCase>& info) {
  return CaseName(std::string(info.param.sample) + "_" + info.param.args);
}

INSTANTIATE_TEST_SUITE_P(Commands, SampleFiles, ::testing::ValuesIn(kSamples), SampleName);

TEST(SampleFilesJson, PacketsAreTheFileBytes) {
  for (const char* name : {"mac-399.ape", "single-frame.ape"}) {
    SCOPED_TRACE(name);
    APE_SAMPLE_OR_SKIP(bytes, name);
    const ToolRun run = RunTool(SamplesDir(), std::string("packets --json ") + name);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectPacketsMatchFile(bytes, Json::parse(run.out));
  }
}

// ---------------------------------------------------------------------------
// The stored MD5: it matches on real encoder output, and one flipped byte in
// any region it covers makes it mismatch; a byte outside them does not.

struct Md5Case {
  const char* file;     // a sample, or a fixture when |fixture| is set
  bool fixture;
  uint64_t offset;      // of the flipped byte; UINT64_MAX: none
  const char* region;
  const char* status;   // md5.status of verify --json
};

const Md5Case kMd5Cases[] = {
    {"mac-399.ape", false, UINT64_MAX, "(as encoded)", "match"},
    {"single-frame.ape", false, UINT64_MAX, "(as encoded)", "match"},
    {"mac-399.ape", false, 52, "header (compression level)", "mismatch"},
    {"mac-399.ape", false, 76 + 4 * 100, "seek table (an entry past the frames)", "mismatch"},
    {"mac-399.ape", false, 40000, "frame data (frame 0)", "mismatch"},
    {"mac-399.ape", false, 85000, "frame data (the last frame)", "mismatch"},
    {"single-frame.ape", false, 80 + 10, "header data", "mismatch"},
    {"single-frame.ape", false, 76, "seek table (entry 0)", "mismatch"},
    {"mac-399.ape", false, 40, "descriptor (the stored checksum)", "mismatch"},
    {"mac-399.ape", false, 6, "descriptor (padding, not covered)", "match"},
    {"single-frame.ape", false, 100000, "APEv2 tag (not covered)", "match"},
    {"regions.ape", true, UINT64_MAX, "(as built)", "match"},
    {"regions.ape", true, 52 + 3, "header (format flags)", "mismatch"},
    {"regions.ape", true, 76 + 1, "seek table (entry 0)", "mismatch"},
    {"regions.ape", true, 88 + 43, "header data (its last byte)", "mismatch"},
    {"regions.ape", true, 132, "frame data (its first byte)", "mismatch"},
    {"regions.ape", true, 132 + 3 * 401, "terminating data (its first byte)", "mismatch"},
    {"regions.ape", true, 132 + 3 * 401 + 19, "terminating data (its last byte)", "mismatch"},
    {"seek-table-tail.ape", true, UINT64_MAX, "(as built)", "match"},
    {"seek-table-tail.ape", true, 76 + 4, "seek table (entry 1)", "mismatch"},
    {"seek-table-tail.ape", true, 76 + 12 + 1, "seek table (past its last whole entry)", "mismatch"},
    {"header-28.ape", true, UINT64_MAX, "(as built)", "match"},
    {"header-28.ape", true, 88 + 3, "seek table (as the header length places it)", "mismatch"},
    {"header-20.ape", true, UINT64_MAX, "(as built)", "match"},
    {"header-20.ape", true, 72 + 1, "seek table (as the header length places it)", "mismatch"},
};

void PrintTo(const Md5Case& c, std::ostream* os) { *os << c.file << ", " << c.region; }

class StoredMd5 : public ::testing::TestWithParam<Md5Case> {};

TEST_P(StoredMd5, FlippedByte) {
  const Md5Case& c = GetParam();
  Bytes bytes;
  if (c.fixture) {
    bytes = FixtureBytes(c.file);
  } else {
    APE_SAMPLE_OR_SKIP(sample, c.file);
    bytes = sample;
  }
  if (c.offset != UINT64_MAX) {
    ASSERT_LT(c.offset, bytes.size());
    bytes[c.offset] ^= 0x01;
  }
  const std::string dir = WorkDir() + "/md5";
  std::filesystem::create_directories(dir);
  WriteText(dir + "/copy.ape", std::string(bytes.begin(), bytes.end()));
  const ToolRun run = RunTool(dir, "verify --json copy.ape");
  const Json doc = Json::parse(run.out);
  const Json& entry = OnlyFile(doc);
  EXPECT_EQ(entry.at("md5").at("status"), c.status);
  const bool match = std::string(c.status) == "match";
  EXPECT_EQ(run.exitCode, match ? 0 : 1) << run.err;
  EXPECT_EQ(run.err, "");
  const Json& problems = entry.at("problems");
  EXPECT_EQ(std::count_if(problems.begin(), problems.end(), [](const Json& p) { return p.at("check") == "md5"; }),
            match ? 0 : 1)
      << problems.dump();
  EXPECT_EQ(entry.at("verdict"), match ? "ok" : "damaged");
  EXPECT_EQ(entry.at("md5").at("storedMd5"), HexOf(bytes.data() + 36, 16));
  if (match) {
    EXPECT_EQ(entry.at("md5").at("computedMd5"), entry.at("md5").at("storedMd5"));
  }
}

std::string Md5Name(const ::testing::TestParamInfo<Md5Case>& info) {
  return CaseName(std::to_string(info.index) + "_" + info.param.file + "_" + info.param.region);
}

INSTANTIATE_TEST_SUITE_P(Regions, StoredMd5, ::testing::ValuesIn(kMd5Cases), Md5Name);

// The fixtures' digests above come from the same two runs that verify reads,
// so a fault in the runs (their order, where one starts) would pass them all.
// This one was computed apart from the tool, from regions.ape as the fixture
// writer makes it (1,355 bytes: descriptor 52, header 24, seek table 12,
// header data 44, frame data 1,203, terminating data 20):
//   md5sum regions.ape        -> 4635c761fcd8cad51dfa7e1c2407b54f (the file)
//   { dd if=regions.ape bs=1 skip=88 count=1267   # header data to the end
//     dd if=regions.ape bs=1 skip=52 count=36     # header and seek table
//   } 2>/dev/null | md5sum    -> dc0412fec44f440447d321eee35b5a9f
TEST(StoredMd5Pinned, DigestComputedApart) {
  const Bytes bytes = FixtureBytes("regions.ape");
  Md5 whole;
  whole.Update(bytes.data(), bytes.size());
  const Md5Digest file = whole.Final();
  ASSERT_EQ(HexOf(file.data(), file.size()), "4635c761fcd8cad51dfa7e1c2407b54f")
      << "the fixture's bytes changed: make the digest below again with the commands above";
  const char* const kDigest = "dc0412fec44f440447d321eee35b5a9f";
  EXPECT_EQ(HexOf(bytes.data() + 36, 16), kDigest) << "the digest the fixture writer stored";
  const Json doc = RunJson("verify --json regions.ape");
  const Json& md5 = OnlyFile(doc).at("md5");
  EXPECT_EQ(md5.at("computedMd5"), kDigest);
  EXPECT_EQ(md5.at("status"), "match");
}

TEST(StoredMd5Text, GoodAndDamagedCopy) {
  APE_SAMPLE_OR_SKIP(bytes, "mac-399.ape");
  const std::string dir = WorkDir() + "/md5-text";
  std::filesystem::create_directories(dir);
  Bytes damaged = bytes;
  damaged[40000] ^= 0x01;
  WriteText(dir + "/good.ape", std::string(bytes.begin(), bytes.end()));
  WriteText(dir + "/damaged.ape", std::string(damaged.begin(), damaged.end()));
  const ToolRun run = RunTool(dir, "verify good.ape damaged.ape");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(MaskTimes(run.out),
            "good.ape: ok (MD5 matches, 3 frames, 3.6 s)\n"
            "damaged.ape: DAMAGED: MD5 does not match: the stream differs from the one that was encoded (the checksum "
            "covers the header and the seek table as well as the audio)\n"
            "verify: 2 files checked: 1 ok, 1 damaged, 0 without MD5, 0 not taken, 0 unreadable; 0.2 MB in T s (R MB/s)\n");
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
  return CaseName(std::to_string(info.index) + "_" + info.param);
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

}  // namespace
