// apedemux as its users run it: golden output of every command on fixtures
// and on the real files, the JSON read back and checked against the core's
// own frame table and the file's bytes, and every error message with its
// exit code.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ape/parse.h"
#include "support/memory_stream.h"
#include "tests/support/samples.h"
#include "tests/tools/fixtures.h"
#include "tests/tools/golden_cases.h"
#include "tests/tools/tool_runner.h"
#include "tools/demo_stream/demo_stream.h"
#include "tools/md5/stream_md5.h"

namespace {

using Json = nlohmann::json;

bool FolderOpens(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return false;
  closedir(d);
  return true;
}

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
    std::filesystem::create_directories(d + "/links");
    std::filesystem::create_symlink("nowhere.ape", d + "/links/gone.ape");
    std::filesystem::create_directory_symlink("../tree/albums", d + "/links/albums");
    std::filesystem::create_symlink("../tree/albums/Good.APE", d + "/links/good.ape");
    return d;
  }();
  return dir;
}

Bytes FixtureBytes(const std::string& name) {
  for (const ToolFixture& f : ToolFixtures()) {
    if (f.name == name) return f.bytes;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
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

// A test name made of |text|: every character but letters and digits becomes '_'.
std::string CaseName(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return text;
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
// verify's exit code: 0 only when nothing is damaged, unreadable or not taken
// by the module (a file without MD5 passes); 2 for a wrong command line.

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
    {"verify tree/v3920.ape", 1, "tree/v3920.ape: not taken by the module: "},
    {"verify tree/tag-in-front.ape", 1, "tree/tag-in-front.ape: not taken by the module: "},
    // Behind the tag, a stream that is damaged itself.
    {"verify id3-decreasing.ape", 1, "id3-decreasing.ape: DAMAGED: no 'MAC ' signature at offset 0: "},
    {"verify links/gone.ape", 1, "links/gone.ape: cannot read: "},
    {"verify /dev/null", 1, "/dev/null: cannot read: needs a seekable file, not a character device\n"},
    // A file named here is checked whatever its name; a link to a folder
    // named here is followed.
    {"verify not-ape.bin", 1, "not-ape.bin: not taken by the module: "},
    {"verify links/albums", 1, "links/albums/Good.APE: ok ("},
    // More workers than -j's bound run as many as it allows.
    {"verify -j 99999999999999999999 demo.ape", 0, "demo.ape: ok ("},
    {"verify -j 0 demo.ape", 2, ""},
    {"verify --jobs many demo.ape", 2, ""},
    {"verify", 2, ""},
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
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "big.ape: not taken by the module: the stream passes 4 GiB at frame 4 (the module reads 32-bit offsets)\n");
}

// A folder that cannot be listed is a line of its own, and the walk goes on.
// Root reads every folder whatever its mode: there the test cannot make one
// unreadable, and skips.
TEST(VerifyFolders, UnreadableFolderIsALine) {
  const std::string dir = WorkDir() + "/locked-tree";
  std::filesystem::create_directories(dir + "/a-locked");
  WriteText(dir + "/b.ape", ReadText(FixtureDir() + "/demo.ape"));
  ASSERT_EQ(chmod((dir + "/a-locked").c_str(), 0), 0);
  const bool rootReads = FolderOpens(dir + "/a-locked");
  if (rootReads) {
    chmod((dir + "/a-locked").c_str(), 0755);
    GTEST_SKIP() << "a folder of mode 000 is still readable here (run as root)";
  }
  const ToolRun run = RunTool(dir, "verify .");
  chmod((dir + "/a-locked").c_str(), 0755);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(MaskTimes(run.out),
            "./a-locked: cannot read: cannot list the folder: Permission denied\n"
            "./b.ape: ok (MD5 matches, 10 frames, 15.1 s)\n"
            "verify: 2 files checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 1 unreadable; 0.0 MB in T s (R MB/s)\n");
}

// Runs the tool in |dir| with |args|, sends it SIGINT once its first line of
// standard output has come, and reads the rest.
struct InterruptedRun {
  int status = 0;  // as waitpid gives it
  bool signalled = false;
  std::string out;
  std::string err;
};

InterruptedRun RunAndInterrupt(const std::string& dir, const std::vector<std::string>& args) {
  InterruptedRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const std::string err = WorkDir() + "/interrupt.err";
  std::vector<char*> argv = {const_cast<char*>(APEDEMUX_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, 2);
    close(out[0]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(APEDEMUX_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, static_cast<size_t>(n));
    if (!run.signalled && run.out.find('\n') != std::string::npos) {
      kill(pid, SIGINT);
      run.signalled = true;
    }
  }
  close(out[0]);
  waitpid(pid, &run.status, 0);
  run.err = ReadText(err);
  return run;
}

// Ctrl-C in the middle of a long run: the workers stop, the lines printed so
// far stand, the summary says how far it got, and the exit code is 130, with
// nothing on standard error.
TEST(VerifyInterrupt, PartialSummaryAndExit130) {
  const std::string dir = WorkDir() + "/many";
  std::filesystem::create_directories(dir);
  // One stream of 8 MiB under 2000 names (hard links: no room taken), far
  // more than the run gets through before the signal.
  const std::string writer = "cd '" + dir + "' && '" + APEDEMUX_WRITER_PATH + "' f0000.ape 128 65536";
  ASSERT_EQ(std::system(writer.c_str()), 0);
  constexpr int kFiles = 2000;
  for (int i = 1; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%04d.ape", i);
    std::filesystem::create_hard_link(dir + "/f0000.ape", dir + name);
  }
  const InterruptedRun run = RunAndInterrupt(dir, {"verify", "-j", "2", dir});
  const std::string& text = run.out;
  const int status = run.status;
  const bool signalled = run.signalled;
  ASSERT_TRUE(signalled) << text;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(run.err, "");
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  ASSERT_GE(lines, 2u) << text;
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  const size_t checked = lines - 1;
  EXPECT_LT(checked, static_cast<size_t>(kFiles));
  EXPECT_EQ(last.rfind("verify: interrupted after " + std::to_string(checked) + " of " + std::to_string(kFiles) +
                           " files; " + Counted(checked) + " checked: " + std::to_string(checked) + " ok, 0 damaged",
                       0),
            0u)
      << last;
  std::filesystem::remove_all(dir);
}

// Ctrl-C while packets are written: every packet file there is whole (none
// is left under a temporary name), the last line on standard error says how
// many were written, and the exit code is 130.
TEST(PacketsInterrupt, WrittenPacketsAreWhole) {
  const std::string dir = WorkDir() + "/many-packets";
  std::filesystem::create_directories(dir);
  const std::string writer = "cd '" + dir + "' && '" + APEDEMUX_WRITER_PATH + "' many.ape 100000 16";
  ASSERT_EQ(std::system(writer.c_str()), 0);
  const InterruptedRun run = RunAndInterrupt(dir, {"packets", "many.ape", "--out", "out"});
  ASSERT_TRUE(run.signalled) << run.out;
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(run.status), 130);
  size_t written = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/out")) {
    EXPECT_EQ(e.path().extension(), ".bin") << e.path();
    EXPECT_EQ(std::filesystem::file_size(e.path()), 24u) << e.path();  // the prefix and 16 bytes
    ++written;
  }
  EXPECT_LT(written, 100000u);
  EXPECT_EQ(run.err, "apedemux: many.ape: interrupted: " + std::to_string(written) +
                         " of 100000 packets written to out\n");
  std::filesystem::remove_all(dir);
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

TEST(ToolProgress, OnStandardErrorWhenItIsATerminal) {
  if (std::system("script -qec true /dev/null >/dev/null 2>&1 </dev/null") != 0) {
    GTEST_SKIP() << "no script(1) or no pseudo-terminal here";
  }
  struct Row {
    const char* args;  // OUT stands for a folder of the test's own
    std::vector<std::string> shown;  // on the terminal, in order
    const char* notShown;            // neither on the terminal nor on standard output
  };
  const Row rows[] = {
      {"packets demo.ape --out OUT", {"writing packet 1 of 10", "writing packet 10 of 10"}, "writing"},
      // Erased at the end: the last thing the terminal is sent blanks it.
      {"verify -j 1 tree", {"verify: ", " of 7 files, ", " of 0.1 MB, ", "\r                "}, "files, "},
      {"--json verify tree", {}, "files, "},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    // script(1) runs the tool on a pseudo-terminal; standard output goes to
    // a file, so what the terminal shows is standard error alone.
    const std::string out = WorkDir() + "/progress-" + std::to_string(n++);
    const std::string shown = out + ".tty";
    std::string args = r.args;
    if (const size_t at = args.find("OUT"); at != std::string::npos) args.replace(at, 3, "'" + out + "'");
    const std::string inner = "'" + std::string(APEDEMUX_PATH) + "' " + args + " >'" + out + ".stdout'";
    const std::string command = "cd '" + FixtureDir() + "' && script -qec \"" + inner + "\" /dev/null >'" + shown +
                                "' </dev/null";
    std::system(command.c_str());
    const std::string tty = ReadText(shown);
    size_t at = 0;
    for (const std::string& s : r.shown) {
      at = tty.find(s, at);
      ASSERT_NE(at, std::string::npos) << s << "\n" << tty;
    }
    if (r.shown.empty()) {
      EXPECT_EQ(tty.find(r.notShown), std::string::npos) << tty;
    }
    EXPECT_EQ(ReadText(out + ".stdout").find(r.notShown), std::string::npos);
  }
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

struct VerifyCase {
  const char* name;
  FileMaker make;
  std::vector<std::string> problems;
  const char* md5;  // md5.status
};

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
    {"300000 frames", [] { return std::optional<Bytes>(GeneratedStream(300000, 4)); }, {}, "match"},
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
  EXPECT_EQ(run.exitCode, c.problems.empty() ? 0 : 1);
  const Json doc = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  const Json& entry = OnlyFile(doc);
  std::vector<std::string> messages;
  for (const Json& p : entry.at("problems")) messages.push_back(p.at("message").get<std::string>());
  EXPECT_EQ(messages, c.problems);
  EXPECT_EQ(entry.at("md5").at("status"), c.md5);
  EXPECT_FALSE(entry.contains("error")) << entry.dump();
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
// What cannot seek is refused at once: a FIFO with no writer (a plain open
// would wait for one forever; timeout(1) ends a hang with 124) and a pipe.

TEST(Unseekable, FifoIsRefusedWithoutWaiting) {
  const std::string fifo = WorkDir() + "/stream.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* command : {"info", "frames", "packets", "seek", "verify"}) {
    SCOPED_TRACE(command);
    const bool verify = std::string(command) == "verify";
    const std::string args = std::string(command) + " '" + fifo + "'" + (std::string(command) == "seek" ? " 0" : "");
    const std::string err = WorkDir() + "/fifo.err";
    const std::string out = WorkDir() + "/fifo.out";
    const std::string line = "cd '" + FixtureDir() + "' && timeout 20 '" + APEDEMUX_PATH + "' " + args + " >'" +
                             out + "' 2>'" + err + "' </dev/null";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // verify's verdict is its result, on standard output.
    const std::string refusal = fifo + ": needs a seekable file, not a pipe or FIFO";
    if (verify) {
      EXPECT_EQ(ReadText(out).rfind(fifo + ": cannot read: needs a seekable file, not a pipe or FIFO\n", 0), 0u);
    } else {
      EXPECT_EQ(ReadText(err), "apedemux: " + refusal + "\n");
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
