// apedemux as its users run it: golden output of every command on fixtures
// and on the real files, the JSON read back and checked against the core's
// own frame table and the file's bytes, and every error message with its
// exit code.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ape/parse.h"
#include "support/memory_stream.h"
#include "tests/support/samples.h"
#include "tests/tools/fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

using Json = nlohmann::json;

// The fixtures, written once per test process.
std::string FixtureDir() {
  static const std::string dir = [] {
    const std::string d = WorkDir() + "/fixtures";
    std::filesystem::create_directories(d);
    for (const ToolFixture& f : ToolFixtures()) {
      WriteText(d + "/" + f.name, std::string(f.bytes.begin(), f.bytes.end()));
    }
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

// Every packet of `packets --json` against the file and the core's table.
void ExpectPacketsMatchFile(const Bytes& file, const Json& doc) {
  CoreTable core(file);
  ASSERT_TRUE(core.ok);
  const Json& packets = doc.at("packets");
  ASSERT_EQ(packets.size(), core.info->totalFrames);
  EXPECT_EQ(doc.at("count"), core.info->totalFrames);
  uint64_t total = 0;
  for (uint32_t i = 0; i < core.info->totalFrames; ++i) {
    const APEFrameEntry& e = core.info->frames[i];
    const Json& p = packets[i];
    const uint64_t size = DeliveredSize(file, e);
    EXPECT_EQ(p.at("index"), i);
    EXPECT_EQ(p.at("length"), size + 8) << "packet " << i;
    EXPECT_EQ(p.at("blockCount"), i + 1 == core.info->totalFrames ? core.info->finalFrameBlockCount
                                                                   : core.info->blocksPerFrame);
    EXPECT_EQ(p.at("skip"), e.skip);
    if (i == 0) {
      EXPECT_EQ(p.at("timestamp"), 0);
    } else {
      EXPECT_TRUE(p.at("timestamp").is_null()) << "packet " << i;
    }
    EXPECT_EQ(p.at("crc32"), Hex8(Crc(file, static_cast<uint64_t>(e.position), size))) << "packet " << i;
    total += size + 8;
  }
  EXPECT_EQ(doc.at("bytes"), total);
}

// ---------------------------------------------------------------------------
// Golden output on the fixtures.

struct GoldenCase {
  const char* golden;  // file under tests/tools/golden
  const char* args;
  int exitCode;
  const char* err;  // standard error, whole
};

const GoldenCase kFixtureGoldens[] = {
    {"demo-info.txt", "info demo.ape", 0, ""},
    {"demo-info.json", "info --json demo.ape", 0, ""},
    {"demo-frames.txt", "frames demo.ape", 0, ""},
    {"demo-frames.json", "frames --json demo.ape", 0, ""},
    {"demo-packets.txt", "packets demo.ape", 0, ""},
    {"demo-packets.json", "--json packets demo.ape", 0, ""},
    {"demo-seek.txt", "seek demo.ape 0 1.6 1.6000001 -1 4.8s 64000001t 1000", 0, ""},
    {"demo-seek.json", "seek --json demo.ape 0 1.6 1.6000001 -1 4.8s 64000001t 1000", 0, ""},
    {"verify.txt", "verify demo.ape old.ape one-frame.ape no-frames.ape", 0, ""},
    {"verify.json", "verify --json demo.ape old.ape one-frame.ape no-frames.ape", 0, ""},
    {"old-info.txt", "info old.ape one-frame.ape", 0, ""},
    {"old-frames.txt", "frames old.ape", 0, ""},
    {"no-frames-info.json", "info --json no-frames.ape", 0, ""},
    {"no-frames-packets.txt", "packets no-frames.ape", 0, ""},
    {"no-frames-seek.json", "seek --json no-frames.ape 0 5", 0, ""},
    {"cut-frames-packets.txt", "packets cut-frames.ape", 1,
     "apedemux: cut-frames.ape: packet 5 could not be read: frame 5 (bytes 8388 to 10280) runs past the end of "
     "the file (9000 bytes)\n"},
    {"cut-frames-packets.json", "packets --json cut-frames.ape", 1,
     "apedemux: cut-frames.ape: packet 5 could not be read: frame 5 (bytes 8388 to 10280) runs past the end of "
     "the file (9000 bytes)\n"},
    {"huge-frame-packets.txt", "packets huge-frame.ape", 1,
     "apedemux: huge-frame.ape: packet 0 could not be read: frame 0 (bytes 88 to 2147483392) runs past the end of "
     "the file (388 bytes)\n"},
    {"problems-verify.txt", "verify cut-frames.ape decreasing.ape not-ape.bin", 1, ""},
    {"problems-verify.json", "verify --json cut-frames.ape decreasing.ape", 1, ""},
    {"partial-info.json", "info --json demo.ape not-ape.bin", 1,
     "apedemux: not-ape.bin: no 'MAC ' signature at offset 0\n"},
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << "apedemux " << c.args; }

class FixtureGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(FixtureGolden, Output) {
  const GoldenCase& c = GetParam();
  const ToolRun run = RunTool(FixtureDir(), c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
  EXPECT_EQ(run.err, c.err) << c.args;
  ExpectGolden(c.golden, run.out);
}

std::string GoldenName(const ::testing::TestParamInfo<GoldenCase>& info) {
  std::string name = info.param.golden;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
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

const ErrorCase kErrors[] = {
    // A file that failed: exit code 1.
    {"info missing.ape", 1, "apedemux: missing.ape: cannot open: No such file or directory\n"},
    {"frames .", 1, "apedemux: .: cannot open: is a directory\n"},
    {"info not-ape.bin", 1, "apedemux: not-ape.bin: no 'MAC ' signature at offset 0\n"},
    {"packets id3-in-front.ape", 1,
     "apedemux: id3-in-front.ape: no 'MAC ' signature at offset 0 (an ID3v2 tag stands there)\n"},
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
    {"seek demo.ape 1.5x", 2, "apedemux: TIME 1.5x is neither seconds nor ticks with the suffix t (see apedemux --help)\n"},
    {"seek demo.ape 0.00000001", 2,
     "apedemux: TIME 0.00000001 is neither seconds nor ticks with the suffix t (see apedemux --help)\n"},
    {"seek demo.ape 99999999999999999999t", 2,
     "apedemux: TIME 99999999999999999999t is neither seconds nor ticks with the suffix t (see apedemux --help)\n"},
    {"frames demo.ape old.ape", 2, "apedemux: The following argument was not expected: old.ape (see apedemux --help)\n"},
    {"info --frames demo.ape", 2,
     "apedemux: The following argument was not expected: --frames (see apedemux --help)\n"},
    {"packets demo.ape --out", 2, "apedemux: --out: 1 required DIR missing (see apedemux --help)\n"},
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << "apedemux " << c.args; }

class ToolErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ToolErrors, OneLineAndExitCode) {
  const ErrorCase& c = GetParam();
  const ToolRun run = RunTool(FixtureDir(), c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << c.args;
  EXPECT_EQ(run.err, c.err) << c.args;
  if (std::string(c.args).find("--json") == std::string::npos || std::string(c.args).rfind("info", 0) != 0) {
    EXPECT_EQ(run.out, "") << c.args;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolErrors, ::testing::ValuesIn(kErrors));

TEST(ToolHelp, HelpAndVersion) {
  const ToolRun help = RunTool(FixtureDir(), "--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  for (const char* word : {"Usage: apedemux", "info", "frames", "packets", "seek", "verify", "--json", "Exit codes"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const ToolRun seekHelp = RunTool(FixtureDir(), "seek --help");
  EXPECT_EQ(seekHelp.exitCode, 0);
  EXPECT_NE(seekHelp.out.find("ticks"), std::string::npos);
  const ToolRun version = RunTool(FixtureDir(), "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "apedemux 1.0.0\n");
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
  ASSERT_EQ(doc.at("files").size(), 1u);
  const Json& file = doc["files"][0];
  const Json& probe = file.at("probe");
  EXPECT_EQ(probe.at("formatCode"), 0x20455041);
  EXPECT_EQ(probe.at("formatCodeText"), "APE ");
  EXPECT_EQ(probe.at("name"), "APE Audio");
  EXPECT_EQ(probe.at("description"), "Monkey's Audio");
  EXPECT_EQ(probe.at("durationSeconds"), static_cast<double>(f.frames.size() * 73728) / 46080.0);
  EXPECT_EQ(probe.at("sampleRate"), f.sampleRate);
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
  EXPECT_EQ(stream.at("totalBlocks"), (f.frames.size() - 1) * f.blocksPerFrame + f.finalFrameBlockCount);
  EXPECT_EQ(stream.at("firstFramePosition"), f.FirstFramePosition());
  EXPECT_EQ(stream.at("frameDataLength"), f.Build().size() - f.FirstFramePosition());
  EXPECT_EQ(stream.at("largestPacket"), largest);
  EXPECT_EQ(stream.at("codecExtraData"), "960fd0070000");  // 3990, 2000, flags 0
}

TEST(ToolJson, FramesAreTheCoreFrameTable) {
  for (const char* name : {"demo.ape", "old.ape", "one-frame.ape"}) {
    SCOPED_TRACE(name);
    CoreTable core(FixtureBytes(name));
    ASSERT_TRUE(core.ok);
    const Json doc = RunJson(std::string("frames --json ") + name);
    EXPECT_EQ(doc.at("command"), "frames");
    EXPECT_EQ(doc.at("file"), name);
    const Json& frames = doc.at("frames");
    ASSERT_EQ(frames.size(), core.info->totalFrames);
    for (uint32_t i = 0; i < core.info->totalFrames; ++i) {
      const APEFrameEntry& e = core.info->frames[i];
      EXPECT_EQ(frames[i].at("index"), i);
      EXPECT_EQ(frames[i].at("position"), e.position);
      EXPECT_EQ(frames[i].at("size"), e.size);
      EXPECT_EQ(frames[i].at("skip"), e.skip);
      EXPECT_EQ(frames[i].at("blockCount"), e.blockCount);
      EXPECT_EQ(frames[i].at("timestamp"), e.timestamp);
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
  for (uint32_t i = 0; i < core.info->totalFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/packet-%06u.bin", i);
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
  // script(1) runs the tool on a pseudo-terminal; standard output goes to a
  // file, so what the terminal shows is standard error alone.
  const std::string out = WorkDir() + "/progress";
  const std::string shown = WorkDir() + "/progress.tty";
  const std::string inner = "'" + std::string(APEDEMUX_PATH) + "' packets demo.ape --out '" + out + "' >'" + out +
                            ".stdout'";
  const std::string command = "cd '" + FixtureDir() + "' && script -qec \"" + inner + "\" /dev/null >'" + shown +
                              "' </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string tty = ReadText(shown);
  EXPECT_NE(tty.find("writing packet 1 of 10"), std::string::npos) << tty;
  EXPECT_NE(tty.find("writing packet 10 of 10"), std::string::npos) << tty;
  EXPECT_EQ(ReadText(out + ".stdout").find("writing"), std::string::npos);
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
  const Json& seeks = doc.at("seeks");
  ASSERT_EQ(seeks.size(), std::size(rows));
  for (size_t k = 0; k < std::size(rows); ++k) {
    SCOPED_TRACE(rows[k].target);
    const Json& s = seeks[k];
    const APEFrameEntry& e = core.info->frames[rows[k].frame];
    EXPECT_EQ(s.at("target"), rows[k].target);
    EXPECT_EQ(s.at("targetTicks"), rows[k].ticks);
    EXPECT_EQ(s.at("frame"), rows[k].frame);
    EXPECT_EQ(s.at("timestamp"), e.timestamp);
    EXPECT_EQ(s.at("packet").at("timestamp"), e.timestamp);
    EXPECT_EQ(s.at("packet").at("skip"), e.skip);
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
  // Frames 5 to 8 and the last one lie past the cut.
  EXPECT_EQ(files[1].at("problems").size(), 5u);
  EXPECT_EQ(files[2].at("ok"), false);
  EXPECT_TRUE(files[2].at("frames").is_null());
  // The parse stops at the first decrease (frame 4), and so does the check.
  EXPECT_EQ(files[2].at("problems").size(), 1u);
}

// ---------------------------------------------------------------------------
// The real files, where their folder is present.

struct SampleCase {
  const char* sample;
  const char* golden;  // null: no standard output expected
  const char* args;    // after the command word, the sample's name is appended
  int exitCode;
  const char* err;
};

const SampleCase kSamples[] = {
    {"mac-399.ape", "mac-399-info.txt", "info", 0, ""},
    {"mac-399.ape", "mac-399-info.json", "info --json", 0, ""},
    {"mac-399.ape", "mac-399-frames.txt", "frames", 0, ""},
    {"mac-399.ape", "mac-399-packets.txt", "packets", 0, ""},
    {"mac-399.ape", "mac-399-verify.txt", "verify", 0, ""},
    {"single-frame.ape", "single-frame-packets.txt", "packets", 0, ""},
    {"single-frame.ape", "single-frame-verify.txt", "verify", 0, ""},
    {"mac-396-header-only.ape", "mac-396-header-only-info.txt", "info", 0, ""},
    {"mac-396-header-only.ape", "mac-396-header-only-packets.txt", "packets", 0, ""},
    {"mac-390-header-only.ape", nullptr, "info", 1,
     "apedemux: mac-390-header-only.ape: version 3900 outside 3950 to 3990\n"},
    {"mac-399-id3v2-in-front.ape", nullptr, "info", 1,
     "apedemux: mac-399-id3v2-in-front.ape: no 'MAC ' signature at offset 0 (an ID3v2 tag stands there)\n"},
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << "apedemux " << c.args << " " << c.sample; }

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
  std::string name = std::string(info.param.sample) + "_" + info.param.args;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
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

}  // namespace
