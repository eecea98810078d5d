// apedemux's JSON read back and checked against the core's own frame table
// and the file's bytes.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "ape/parse.h"
#include "ape/stream_header.h"
#include "support/memory_stream.h"
#include "support/samples.h"
#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

using Json = nlohmann::json;

// The core's frame table of |bytes|, read in-process.
struct CoreTable {
  // Members are built in declaration order, stream before info, whatever order the initialiser
  // list has, and the parse in the body needs both. A parse that returns anything but 1 leaves ok
  // false, so callers assert ok before they read info.
  explicit CoreTable(const Bytes& bytes) : stream(bytes), info(CreateAPEStreamInfo()) {
    ok = ParseAPEStream(stream.AsHostStream(), info, nullptr) == 1;
  }
  // The table owns info, so a reference into info->frames holds only while its CoreTable is alive.
  ~CoreTable() { DestroyAPEStreamInfo(info); }
  MemoryStream stream;
  APEStreamInfo* info;
  bool ok = false;
};

// The inner crc32 call with Z_NULL gives zlib's starting value. The range from |from| for |count|
// bytes must lie inside |bytes|, as nothing here checks it, and |count| must fit zlib's uInt.
uint32_t Crc(const Bytes& bytes, uint64_t from, uint64_t count) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data() + from, static_cast<uInt>(count)));
}

// Lower case and padded with zeros to eight digits, since the JSON is compared as text: 0x1a2b
// gives "00001a2b".
std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

// The bytes of frame |i| as a host holding the whole file receives them: the
// last frame may end early with the file.
uint64_t DeliveredSize(const Bytes& file, const APEFrameEntry& e) {
  // In a file of 1000 bytes, a frame of 120 at position 900 gives 100, and one of 60 there gives
  // 60. The position must not lie past the file's end: the subtraction is unsigned and would wrap
  // to a huge number, leaving e.size as the result.
  return std::min<uint64_t>(e.size, file.size() - static_cast<uint64_t>(e.position));
}

// Every packet of `packets --json` against the file and the core's table.
void ExpectPacketsMatchFile(const Bytes& file, const Json& doc) {
  CoreTable core(file);
  // A failed ASSERT returns from this helper only; the calling test goes on, to its next file if
  // it loops.
  ASSERT_TRUE(core.ok);
  const Json& entry = OnlyFile(doc);
  EXPECT_EQ(entry.at("ok"), true);
  EXPECT_EQ(doc.at("ok"), true);
  const Json& packets = entry.at("packets");
  // Fatal, because the loop indexes |packets| by the core's count, and a const Json array has no
  // bounds check on [].
  ASSERT_EQ(packets.size(), core.info->totalFrames);
  EXPECT_EQ(entry.at("count"), core.info->totalFrames);
  uint64_t total = 0;
  for (uint32_t i = 0; i < core.info->totalFrames; ++i) {
    const APEFrameEntry& e = core.info->frames[i];
    const Json& p = packets[i];
    const uint64_t size = DeliveredSize(file, e);
    EXPECT_EQ(p.at("index"), i);
    // The 8 bytes are the packet's prefix, two 32-bit numbers: the frame's block count and its
    // skip.
    EXPECT_EQ(p.at("lengthBytes"), size + 8) << "packet " << i;
    // The last frame has a block count of its own; the others hold blocksPerFrame. With a single
    // frame, that frame is the last.
    EXPECT_EQ(p.at("blockCount"), i + 1 == core.info->totalFrames ? core.info->finalFrameBlockCount
                                                                   : core.info->blocksPerFrame);
    EXPECT_EQ(p.at("skipBytes"), e.skip);
    // Packets read in order from the start carry a time on the first alone; the later ones must
    // say null, not 0.
    if (i == 0) {
      EXPECT_EQ(p.at("timestampTicks"), 0);
    } else {
      EXPECT_TRUE(p.at("timestampTicks").is_null()) << "packet " << i;
    }
    // The checksum covers the frame's bytes as they stand in the file, without the 8 of the prefix
    // that lengthBytes counts.
    EXPECT_EQ(p.at("crc32"), Hex8(Crc(file, static_cast<uint64_t>(e.position), size))) << "packet " << i;
    // The audio's own time: the frame's first block at the stream's rate.
    EXPECT_DOUBLE_EQ(p.at("audioStartSeconds").get<double>(),
                     static_cast<double>(i) * core.info->blocksPerFrame / core.info->sampleRate);
    total += size + 8;
  }
  EXPECT_EQ(entry.at("totalBytes"), total);
}

TEST(ToolJson, InfoAgreesWithTheFixture) {
  const ApeFixture f = DemoStreamFixture();
  const Json doc = RunJson("info --json demo.ape");
  const Json& file = OnlyFile(doc);
  EXPECT_EQ(file.at("ok"), true);
  const Json& probe = file.at("probe");
  // Stored low byte first, this number is the bytes 41 50 45 20, the text that the next check
  // expects, with its trailing space.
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
  // A packet is its frame and the 8-byte prefix. The sizes are the table's own, not cut at the
  // file's end as DeliveredSize cuts them.
  for (uint32_t i = 0; i < core.info->totalFrames; ++i) largest = std::max(largest, core.info->frames[i].size + 8);
  const Json& stream = file.at("stream");
  EXPECT_EQ(stream.at("version"), f.version);
  EXPECT_EQ(stream.at("compressionLevel"), f.compressionLevel);
  EXPECT_EQ(stream.at("formatFlags"), f.formatFlags);
  EXPECT_EQ(stream.at("frames"), f.frames.size());
  EXPECT_EQ(stream.at("blocksPerFrame"), f.blocksPerFrame);
  EXPECT_EQ(stream.at("finalFrameBlocks"), f.finalFrameBlockCount);
  // Every frame but the last is full. This needs at least one frame, as size() - 1 would wrap on
  // none.
  const uint64_t totalBlocks = (f.frames.size() - 1) * f.blocksPerFrame + f.finalFrameBlockCount;
  EXPECT_EQ(stream.at("totalBlocks"), totalBlocks);
  EXPECT_EQ(stream.at("audioLengthSeconds"), static_cast<double>(totalBlocks) / f.sampleRate);
  EXPECT_EQ(stream.at("firstFramePositionBytes"), f.FirstFramePosition());
  // Here the frame data is all that follows the head; the version 3980 test below has terminating
  // data to take off as well.
  EXPECT_EQ(stream.at("frameDataBytes"), f.Build().size() - f.FirstFramePosition());
  EXPECT_EQ(stream.at("largestPacketBytes"), largest);
  // Three 16-bit numbers, low byte first: 960f is 0x0f96, or 3990, and d007 is 0x07d0, or 2000.
  EXPECT_EQ(stream.at("codecExtraData"), "960fd0070000");  // 3990, 2000, flags 0
}

// The first version of the new layout records where its frame data ends
// and the audio's MD5, as every later one does.
TEST(ToolJson, InfoOfVersion3980HasItsFrameDataLengthAndStoredMd5) {
  ApeFixture f = RegionsFixture();
  f.version = 3980;
  // The version is set before Build so that the bytes are laid out for it, and WithMd5 works on
  // the finished bytes.
  const Bytes bytes = WithMd5(f.Build());
  const std::string dir = WorkDir() + "/version-3980";
  std::filesystem::create_directories(dir);
  WriteText(dir + "/v3980.ape", std::string(bytes.begin(), bytes.end()));
  const ToolRun run = RunTool(dir, "info --json v3980.ape");
  // Checked before the parse, since Json::parse throws on text that is not JSON and would hide the
  // tool's own message.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json doc = Json::parse(run.out);
  const Json& stream = OnlyFile(doc).at("stream");
  EXPECT_EQ(stream.at("version"), 3980);
  EXPECT_EQ(stream.at("frameDataBytes"), bytes.size() - f.FirstFramePosition() - f.terminatingDataLength);
  std::string md5;
  // The expected text comes from the descriptor's bytes in the file, so this checks that the tool
  // reports what is stored, not that the digest fits the audio.
  for (uint32_t i = 0; i < kDescriptorMd5Bytes; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", bytes[kDescriptorMd5Offset + i]);
    md5 += hex;
  }
  EXPECT_EQ(stream.at("storedMd5"), md5);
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
      // Widened before the multiplication: at 73,728 blocks a frame, a 32-bit product would wrap
      // from frame 58,255 on.
      const uint64_t firstBlock = static_cast<uint64_t>(i) * core.info->blocksPerFrame;
      EXPECT_EQ(frames[i].at("firstBlock"), firstBlock);
      // Compared exactly, so the tool must print enough digits for the double to come back
      // unchanged.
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
    // The width follows the packet count, so a fixture with more than ten packets could need
    // another format here.
    std::snprintf(name, sizeof name, "/packet-%02u.bin", i);
    const std::string bytes = ReadText(out + name);
    const APEFrameEntry& e = core.info->frames[i];
    const uint64_t size = DeliveredSize(file, e);
    // Fatal, because substr(8) below throws on a file shorter than the prefix.
    ASSERT_EQ(bytes.size(), size + 8) << name;
    const uint32_t blocks = i + 1 == core.info->totalFrames ? core.info->finalFrameBlockCount : core.info->blocksPerFrame;
    // The prefix is built by hand, block count first and then skip, both little-endian, so a swap
    // of the two fields in the tool shows up.
    Bytes prefix;
    AppendU32LE(prefix, blocks);
    AppendU32LE(prefix, static_cast<uint32_t>(e.skip));
    EXPECT_EQ(bytes.substr(0, 8), std::string(prefix.begin(), prefix.end())) << name;
    EXPECT_EQ(bytes.substr(8), std::string(file.begin() + e.position, file.begin() + e.position + size)) << name;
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
  // A second is 10,000,000 ticks; a bare number or one with "s" is in seconds, one with "t" in
  // ticks. 4.8 s is exactly the start of frame 3, so frame 2 is chosen, while 64000001t is one
  // tick past the start of frame 4 and chooses 4. 14.4 s is the start of the last frame, 9, which
  // is chosen itself. Targets before the start or past the end go to the first or last frame.
  const Row rows[] = {{"0", 0, 0},           {"1.6", 16000000, 0},    {"1.6000001", 16000001, 1},
                      {"-1", -10000000, 0},  {"4.8s", 48000000, 2},   {"64000001t", 64000001, 4},
                      {"14.4", 144000000, 9}, {"1000", 10000000000, 9}};
  std::string args = "seek --json demo.ape";
  // The targets follow the file name, and "-1" among them must be read as a time, not as an
  // option.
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
    // The time returned is that of the chosen frame, not the target asked for.
    EXPECT_EQ(s.at("returnedTicks"), e.timestamp);
    // The audio's time runs at 44100 blocks per second, the ticks at 46080: frame 1 starts at 1.6
    // s in ticks but at about 1.672 s of audio.
    EXPECT_EQ(s.at("audioStartSeconds"), static_cast<double>(rows[k].frame) * 73728 / 44100);
    // The packet read after a seek carries its frame's time, even past frame 0, where packets read
    // in order have null.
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
  // Frames 5 to 9 lie past the cut, and the file ends before the stream.
  EXPECT_EQ(files[1].at("problems").size(), 6u);
  EXPECT_EQ(files[1].at("md5").at("status"), "unchecked");
  // The expected loss is the whole demo stream's length less the length kept by the cut.
  EXPECT_EQ(files[1].at("layout").at("truncatedBytes"), DemoStream().size() - kCutFramesLength);
  EXPECT_EQ(files[2].at("ok"), false);
  // A failed parse gives no frame count, so null is expected; the cut file above still parses and
  // reports all 10.
  EXPECT_TRUE(files[2].at("frames").is_null());
  // The parse stops at the first decrease (frame 4), and so does the check.
  EXPECT_EQ(files[2].at("problems").size(), 1u);
}

TEST(SampleFilesJson, PacketsAreTheFileBytes) {
  for (const char* name : {"mac-399.ape", "single-frame.ape"}) {
    SCOPED_TRACE(name);
    APE_SAMPLE_OR_SKIP(bytes, name);
    const ToolRun run = RunTool(SamplesDir(), std::string("packets --json ") + name);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The core parses the same bytes in-process, so real files are held to the same checks as the
    // fixtures, with no stored output needed.
    ExpectPacketsMatchFile(bytes, Json::parse(run.out));
  }
}

}  // namespace
