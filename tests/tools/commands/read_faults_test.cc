// What each command prints when a read of its file fails, as a person running
// the tool meets a failing disk: the built tool, its reads of one file made
// to fail at a chosen byte with a chosen errno (APEDEMUX_TEST_READ_FAULT,
// tools/apedemux/platform/read_fault_seam.h). The failure is the file's
// result, with its offset and the system's reason, never what the reads
// before it made of the file; a fault in bytes a command never needs is no
// failure of it.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/ape_fixture.h"
#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"

namespace {

// Ordered: an entry's keys are read in the order the tool wrote them.
using Json = nlohmann::ordered_json;

// tagged.ape: the demo stream's descriptor (bytes 0 to 52), header (to 76),
// seek table (to 116), ten frames (to 16990; frame 2 from 3432 to 5168),
// then an APEv2 tag with a header (its footer at 17062) and an ID3v1 tag
// (17094 to 17222). big-id3-in-front.ape (WriteBigTagInFront): an ID3v2 tag of
// 320 KiB, then the demo stream.
const char kBigTagInFront[] = "big-id3-in-front.ape";
constexpr size_t kBigTagBytes = size_t{320} << 10;

// A file past the size the tool reads whole at its first read, so that the
// tag's bytes past the first span read are read by verify's pass over every
// byte alone: a fault there is seen only by that pass.
void WriteBigTagInFront() {
  static const bool written = [] {
    const size_t body = kBigTagBytes - 10;
    std::string file = {'I', 'D', '3', 4, 0, 0, static_cast<char>(body >> 21 & 0x7F),
                        static_cast<char>(body >> 14 & 0x7F), static_cast<char>(body >> 7 & 0x7F),
                        static_cast<char>(body & 0x7F)};
    file.append(body, '\0');
    file += ReadText(FixtureDir() + "/demo.ape");
    WriteText(FixtureDir() + "/" + kBigTagInFront, file);
    return true;
  }();
  (void)written;
}

// large.ape: a stream of 17 frames of 4 MiB (68 MiB), past the length from
// which verify's pass maps a file's pages instead of copying them: a fault
// among its frames is met by a mapped read.
const char kLarge[] = "large.ape";

void WriteLarge() {
  static const bool written = [] {
    const Bytes stream = WithMd5(ApeFixture::NewLayout(17, 4 << 20).Build());
    WriteText(FixtureDir() + "/" + kLarge, std::string(stream.begin(), stream.end()));
    return true;
  }();
  (void)written;
}

// The tool run in the fixtures' folder with the reads of one file failing:
// |fault| is FILE:OFFSET:ERRNO.
ToolRun RunFaulted(const std::string& args, const std::string& fault) {
  WriteBigTagInFront();
  WriteLarge();
  setenv("APEDEMUX_TEST_READ_FAULT", fault.c_str(), 1);
  ToolRun run = RunTool(FixtureDir(), args);
  unsetenv("APEDEMUX_TEST_READ_FAULT");
  return run;
}

// ---------------------------------------------------------------------------
// Text: standard output and standard error whole, the exit code.

struct FaultCase {
  const char* args;
  const char* fault;
  int exitCode;
  const char* out;  // verify's times masked (MaskTimes)
  const char* err;
};

#define kTaggedRead(at) "apedemux: tagged.ape: cannot read: Input/output error at byte " at "\n"
#define kVerifySummary(files, ok, unreadable, megabytes)                                                 \
  "verify: " files " checked: " ok " ok, 0 damaged, 0 without MD5, 0 not taken, " unreadable " unreadable; " \
  megabytes " MB in T s (R MB/s)\n"

const FaultCase kFaults[] = {
    // info: the failure alone, never a layout made of the reads before it.
    {"info tagged.ape", "tagged.ape:60:5", 1, "", kTaggedRead("60")},
    {"info tagged.ape", "tagged.ape:17070:5", 1, "", kTaggedRead("17070")},
    {"info tagged.ape", "tagged.ape:17150:5", 1, "", kTaggedRead("17150")},
    // A stream the module turns down (decreasing.ape: frame 4 before frame
    // 3, to 16990), whose tags are looked for after the turn-down.
    {"info decreasing.ape", "decreasing.ape:16989:5", 1, "",
     "apedemux: decreasing.ape: cannot read: Input/output error at byte 16989\n"},
    // frames: no table once a read failed, in the seek table or in the
    // tags it reads for its warnings.
    {"frames tagged.ape", "tagged.ape:90:5", 1, "", kTaggedRead("90")},
    {"frames tagged.ape", "tagged.ape:17070:5", 1, "", kTaggedRead("17070")},
    // packets: the packets before the failed one, then the failure; a fault
    // in the tags is one before any packet.
    {"packets tagged.ape", "tagged.ape:5000:5", 1,
     "tagged.ape: 10 frames; audio-s at the stream's 44100 Hz\n"
     "packet  length  blocks  skip  timestamp  crc32       audio-s\n"
     "     0    1508   73728     0          0  eba189e4   0.000000\n"
     "     1    1828   73728     0          -  80554b03   1.671837\n"
     "2 packets, 3336 bytes\n",
     kTaggedRead("5000")},
    {"packets tagged.ape", "tagged.ape:17070:5", 1, "", kTaggedRead("17070")},
    // seek: the target whose packet failed has none; the next, past the
    // fault, is read.
    {"seek tagged.ape 3.5 5", "tagged.ape:5000:5", 1,
     "tagged.ape: audio-s at the stream's 44100 Hz\n"
     "target     ticks  frame  returned   audio-s  length  blocks  skip  timestamp  crc32\n"
     "3.5     35000000      2  32000000  3.343673       -       -     -          -  -\n"
     "5       50000000      3  48000000  5.015510    1664   73728     2   48000000  040c7a15\n",
     kTaggedRead("5000")},
    // verify: the read error and its offset are the line, whatever the
    // bytes read made of the file; the file beside it is checked.
    {"verify tagged.ape", "tagged.ape:17070:5", 1,
     "tagged.ape: cannot read: Input/output error at byte 17070\n" kVerifySummary("1 file", "0", "1", "0.0"), ""},
    {"verify demo.ape tagged.ape", "tagged.ape:5000:116", 1,
     "demo.ape: ok (MD5 matches, 10 frames, 15.1 s)\n"
     "tagged.ape: cannot read: Stale file handle at byte 5000\n" kVerifySummary("2 files", "1", "1", "0.0"),
     ""},
    {"verify big-id3-in-front.ape", "big-id3-in-front.ape:200000:5", 1,
     "big-id3-in-front.ape: cannot read: Input/output error at byte 200000\n" kVerifySummary("1 file", "0", "1", "0.3"),
     ""},
    // Read in place: the fault inside a window, and at the first byte of
    // one (windows start at multiples of 4 MiB).
    {"verify large.ape", "large.ape:40000123:5", 1,
     "large.ape: cannot read: Input/output error at byte 40000123\n" kVerifySummary("1 file", "0", "1", "40.0"), ""},
    {"verify large.ape", "large.ape:41943040:116", 1,
     "large.ape: cannot read: Stale file handle at byte 41943040\n" kVerifySummary("1 file", "0", "1", "41.9"), ""},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.args << " with " << c.fault; }

class ReadFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReadFaults, AreTheFilesResult) {
  const FaultCase& c = GetParam();
  const ToolRun run = RunFaulted(c.args, c.fault);
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(MaskTimes(run.out), c.out);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                           return ArgsName(std::string(i.param.args) + " at " + i.param.fault);
                         });

// ---------------------------------------------------------------------------
// JSON: the file's entry holds the failure and nothing read before it, and
// the document says the run failed.

struct FaultJsonCase {
  const char* args;  // behind --json
  const char* fault;
  int exitCode;
  const char* keys;  // the file entry's, in order
  uint64_t offset;   // of the read error
};

const FaultJsonCase kJsonFaults[] = {
    {"info tagged.ape", "tagged.ape:17070:5", 1, "file ok error", 17070},
    {"info decreasing.ape", "decreasing.ape:16989:5", 1, "file ok error", 16989},
    {"frames tagged.ape", "tagged.ape:17070:5", 1, "file ok error", 17070},
    {"packets tagged.ape", "tagged.ape:5000:5", 1,
     "file frames sampleRateHz warnings packets count totalBytes ok error", 5000},
    {"packets tagged.ape", "tagged.ape:17070:5", 1, "file ok error", 17070},
    {"seek tagged.ape 3.5", "tagged.ape:5000:5", 1, "file sampleRateHz seeks ok error", 5000},
    {"verify big-id3-in-front.ape", "big-id3-in-front.ape:200000:5", 1,
     "file verdict message fileBytes streamOffsetBytes frames audioLengthSeconds stream md5 layout problems ok",
     200000},
};

void PrintTo(const FaultJsonCase& c, std::ostream* os) { *os << c.args << " with " << c.fault; }

class ReadFaultsJson : public ::testing::TestWithParam<FaultJsonCase> {};

// verify's entry keeps its failure as its one problem, the others theirs as
// `error`.
TEST_P(ReadFaultsJson, AreTheEntrysError) {
  const FaultJsonCase& c = GetParam();
  const ToolRun run = RunFaulted(std::string("--json ") + c.args, c.fault);
  EXPECT_EQ(run.exitCode, c.exitCode);
  const Json doc = Json::parse(run.out);
  EXPECT_EQ(doc["ok"], false);
  ASSERT_EQ(doc["files"].size(), 1u) << run.out;
  const Json& entry = doc["files"][0];
  std::string keys;
  for (const auto& [key, value] : entry.items()) keys += (keys.empty() ? "" : " ") + key;
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(entry.value("ok", Json()), false);
  const Json expected = {{"check", "read"},
                         {"message", "cannot read: Input/output error at byte " + std::to_string(c.offset)},
                         {"offsetBytes", c.offset}};
  if (entry.contains("verdict")) {
    EXPECT_EQ(entry["verdict"], "cannotRead");
    EXPECT_EQ(entry.value("message", Json()), "Input/output error at byte " + std::to_string(c.offset));
    EXPECT_EQ(entry.value("layout", Json()), nullptr);
    EXPECT_EQ(entry.value("problems", Json()), Json::array({expected}));
  } else {
    EXPECT_EQ(entry.value("error", Json()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadFaultsJson, ::testing::ValuesIn(kJsonFaults),
                         [](const ::testing::TestParamInfo<FaultJsonCase>& i) {
                           return ArgsName(std::string(i.param.args) + " at " + i.param.fault);
                         });

}  // namespace
