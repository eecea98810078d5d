#include "ape/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ape_fixture.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"
#include "support/memory_stream.h"
#include "tests/support/module_test.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Frame {
  int64_t position;
  int32_t skip;
  uint32_t size;
  uint32_t blockCount;
  int64_t timestamp;
  bool operator==(const Frame& o) const {
    return position == o.position && skip == o.skip && size == o.size && blockCount == o.blockCount &&
           timestamp == o.timestamp;
  }
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << "{pos " << f.position << ", skip " << f.skip << ", size " << f.size << ", blocks " << f.blockCount
            << ", ts " << f.timestamp << "}";
}

// One parse of a stream, with everything a test looks at afterwards. The
// stream info is released, and the module's memory checked, on destruction.
class Parsed {
 public:
  explicit Parsed(const Bytes& bytes, ExtraDataRecord* record = nullptr) : stream(bytes) {
    info = CreateAPEStreamInfo();
    result = ParseAPEStreamReporting(stream.AsHostStream(), info, record, &report);
  }
  // For tests that arrange the stream (faults) before parsing.
  Parsed(const Bytes& bytes, void (*arrange)(MemoryStream&)) : stream(bytes) {
    arrange(stream);
    info = CreateAPEStreamInfo();
    result = ParseAPEStreamReporting(stream.AsHostStream(), info, nullptr, &report);
  }
  ~Parsed() { DestroyAPEStreamInfo(info); }

  std::vector<Frame> Frames() const {
    std::vector<Frame> out;
    for (uint32_t i = 0; i < info->totalFrames; ++i) {
      const APEFrameEntry& e = info->frames[i];
      out.push_back({e.position, e.skip, e.size, e.blockCount, e.timestamp});
    }
    return out;
  }

  MemoryStream stream;
  APEStreamInfo* info = nullptr;
  ParseReport report;
  int32_t result = 0;
};

using ParseTest = ModuleTest;

// A header and seek table alone, no frame bytes: descriptor 52, header 24,
// stored offsets 132 / 10134 / 20001 (the last two off frame 0's 4-byte
// grid), 44 bytes of header data, three frames of 73728 blocks and a final
// frame of 1000, no frame data length.
ApeFixture OffGridSeekTable() {
  ApeFixture f;
  f.seekTable = std::vector<uint32_t>{132, 10134, 20001};
  f.headerData = Bytes(44, 0xEE);
  f.totalFrames = 3;
  f.frameDataLength = 0;  // no frame data length: the last frame is sized by its blocks
  f.finalFrameBlockCount = 1000;
  return f;
}

TEST_F(ParseTest, OffGridSeekTableBuildsTheFrameTable) {
  Parsed p(OffGridSeekTable().Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.info->firstFramePosition, 132u);
  EXPECT_EQ(p.info->totalBlockCount, 148456u);
  EXPECT_EQ(p.info->currentFrame, 0u);
  EXPECT_THAT(p.Frames(), ElementsAre(Frame{132, 0, 10004, 73728, 0}, Frame{10132, 2, 9872, 73728, 16000000},
                                      Frame{20000, 1, 4004, 1000, 32000000}));
  EXPECT_THAT(p.stream.Trace(), ElementsAre("seek 0 start", "read 4", "read 2", "read 30", "read 16", "read 24",
                                            "read 4", "read 4", "read 4"));
}

TEST_F(ParseTest, SeekTableEntryZeroIsNeverUsed) {
  ApeFixture f = OffGridSeekTable();
  (*f.seekTable)[0] = 7777777;
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.Frames(), Parsed(OffGridSeekTable().Build()).Frames());
  EXPECT_EQ(p.info->seekTable[0], 7777777u);  // kept as stored
}

// Every header field a value of its own, so that a field read from the
// wrong place shows.
ApeFixture DistinctFields(ApeFixture f) {
  f.compressionLevel = 4000;
  f.channelCount = 6;
  f.bitsPerSample = 24;
  f.sampleRate = 96000;
  f.blocksPerFrame = 9216;
  f.finalFrameBlockCount = 17;
  for (int i = 0; i < 16; ++i) f.md5[i] = static_cast<uint8_t>(0xF0 + i);
  return f;
}

// The fields DistinctFields set, as the record holds them: those of both
// layouts, and for the new layout its own (the old one derives them).
void ExpectDistinctFields(const APEStreamInfo& i, bool newLayout) {
  EXPECT_EQ(i.compressionLevel, 4000);
  EXPECT_EQ(i.channelCount, 6);
  EXPECT_EQ(i.sampleRate, 96000u);
  EXPECT_EQ(i.finalFrameBlockCount, 17u);
  if (!newLayout) return;
  EXPECT_EQ(i.bitsPerSample, 24);  // new layout: as stored, whatever the flags say
  EXPECT_EQ(i.blocksPerFrame, 9216u);
  EXPECT_EQ(i.md5[0], 0xF0);
  EXPECT_EQ(i.md5[15], 0xFF);
}

TEST_F(ParseTest, StoresEveryDescriptorAndHeaderField) {
  ApeFixture f = DistinctFields(ApeFixture::NewLayout(2, 100));
  f.version = 3985;
  f.formatFlags = 0xBEEF;
  f.terminatingDataLength = 0x01020304;
  f.frameDataLengthHigh = 0;
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  const APEStreamInfo& i = *p.info;
  EXPECT_EQ(i.version, 3985);
  EXPECT_EQ(i.formatFlags, 0xBEEF);
  ExpectDistinctFields(i, true);
  EXPECT_EQ(i.totalFrames, 2u);
  EXPECT_EQ(i.terminatingDataLength, 0x01020304u);
  EXPECT_EQ(i.frameDataLength, 200u);
  EXPECT_EQ(i.headerLength, 24u);
  EXPECT_EQ(i.seekTableLength, 8u);
  EXPECT_EQ(i.leadingByteCount, 0u);
  EXPECT_EQ(i.totalBlockCount, 9216u + 17u);
}

// The stream accesses of both layouts, and the lengths that decide them.
struct AccessCase {
  const char* name;
  ApeFixture fixture;
  std::vector<std::string> trace;
  uint32_t headerLength;
  uint32_t seekTableLength;
  uint32_t firstFramePosition;
};

ApeFixture NewWith(uint32_t descriptorLength) {
  ApeFixture f = ApeFixture::NewLayout(3, 40);
  f.descriptorLength = descriptorLength;
  return f;
}

ApeFixture OldWith(uint16_t flags, uint32_t headerData = 10) {
  ApeFixture f = ApeFixture::OldLayout(2, 40);
  f.formatFlags = flags;
  f.headerData = Bytes(headerData, 0x11);
  return f;
}

ApeFixture NewWithSeekTableLength(uint32_t length, std::vector<uint32_t> entries) {
  ApeFixture f = ApeFixture::NewLayout(1, 40);
  f.seekTable = std::move(entries);
  f.seekTableLength = length;
  return f;
}

ApeFixture NewWithHeaderLength(uint32_t headerLength) {
  ApeFixture f = ApeFixture::NewLayout(2, 40);
  f.headerLength = headerLength;
  return f;
}

const std::vector<std::string> kNewHeader = {"seek 0 start", "read 4", "read 2", "read 30", "read 16", "read 24"};
const std::vector<std::string> kOldHeader = {"seek 0 start", "read 4", "read 2", "read 26"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> SeekTableReads(int n) { return std::vector<std::string>(n, "read 4"); }

const AccessCase kAccessCases[] = {
    {"Descriptor52NoSkip", NewWith(52), Join(kNewHeader, SeekTableReads(3)), 24, 12, 52 + 24 + 12},
    {"Descriptor53SkipsOne",
     NewWith(53),
     Join({"seek 0 start", "read 4", "read 2", "read 30", "read 16", "seek 1 current", "read 24"}, SeekTableReads(3)),
     24, 12, 53 + 24 + 12},
    {"Descriptor60SkipsEight",
     NewWith(60),
     Join({"seek 0 start", "read 4", "read 2", "read 30", "read 16", "seek 8 current", "read 24"}, SeekTableReads(3)),
     24, 12, 60 + 24 + 12},
    // A short descriptor moves nothing: the header is still read at 52, yet
    // the first frame position adds the length as stored.
    {"Descriptor40NoSkip", NewWith(40), Join(kNewHeader, SeekTableReads(3)), 24, 12, 40 + 24 + 12},
    // The header length counts only in the first frame position.
    {"HeaderLength32", NewWithHeaderLength(32), Join(kNewHeader, SeekTableReads(2)), 32, 8, 52 + 32 + 8},
    {"SeekTableLength2PresentAndEmpty", NewWithSeekTableLength(2, {}), kNewHeader, 24, 2, 52 + 24 + 2},
    {"SeekTableLength10ReadsTwo", NewWithSeekTableLength(10, {0, 0}), Join(kNewHeader, SeekTableReads(2)), 24, 10,
     52 + 24 + 10},
    {"SeekTableLength0ReadsNothing", NewWithSeekTableLength(0, {}), kNewHeader, 24, 0, 52 + 24},
    {"OldNoFlags", OldWith(0), Join(Join(kOldHeader, {"seek 10 current"}), SeekTableReads(2)), 32, 8, 32 + 8 + 10},
    {"OldPeakLevel", OldWith(4), Join(Join(kOldHeader, {"seek 4 current", "seek 10 current"}), SeekTableReads(2)), 36,
     8, 36 + 8 + 10},
    {"OldSeekElements", OldWith(16), Join(Join(kOldHeader, {"read 4", "seek 10 current"}), SeekTableReads(2)), 36, 8,
     36 + 8 + 10},
    {"OldPeakLevelAndSeekElements", OldWith(4 | 16),
     Join(Join(kOldHeader, {"seek 4 current", "read 4", "seek 10 current"}), SeekTableReads(2)), 40, 8, 40 + 8 + 10},
    // Flag 32: the header data is not stepped over, yet still counts.
    {"OldNoHeaderDataSkip", OldWith(32), Join(kOldHeader, SeekTableReads(2)), 32, 8, 32 + 8 + 10},
    {"OldEveryFlag", OldWith(0xFFFF),
     Join(Join(kOldHeader, {"seek 4 current", "read 4"}), SeekTableReads(2)), 40, 8, 40 + 8 + 10},
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessSequence : public ParseTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessSequence, MakesExactlyTheseAccesses) {
  const AccessCase& c = GetParam();
  Parsed p(c.fixture.Build());
  ASSERT_EQ(p.result, 1) << static_cast<int>(p.report.failure);
  EXPECT_THAT(p.stream.Trace(), ElementsAreArray(c.trace));
  EXPECT_EQ(p.info->headerLength, c.headerLength);
  EXPECT_EQ(p.info->seekTableLength, c.seekTableLength);
  EXPECT_EQ(p.info->firstFramePosition, c.firstFramePosition);
  EXPECT_EQ(p.info->frames[0].position, c.firstFramePosition);
  EXPECT_EQ(p.info->seekTable != nullptr, c.seekTableLength != 0);
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, AccessSequence, ::testing::ValuesIn(kAccessCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ParseTest, ReservedWordsChangeNothing) {
  const Bytes bytes = OffGridSeekTable().Build();
  MemoryStream a(bytes), b(bytes);
  APEStreamInfo* x = CreateAPEStreamInfo();
  APEStreamInfo* y = CreateAPEStreamInfo();
  ASSERT_EQ(ParseAPEStream(a.AsHostStream(0), x, nullptr), 1);
  ASSERT_EQ(ParseAPEStream(b.AsHostStream(0xDEADBEEF), y, nullptr), 1);
  EXPECT_EQ(a.Trace(), b.Trace());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(x->frames[i].size, y->frames[i].size);
  DestroyAPEStreamInfo(x);
  DestroyAPEStreamInfo(y);
}

// Version bytes as stored, and what the parse makes of them.
struct VersionCase {
  uint8_t low, high;
  int16_t version;
  bool accepted;
  bool newLayout;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << "version " << c.version; }

class VersionWindow : public ParseTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionWindow, AcceptsOnly3950To3990) {
  const VersionCase& c = GetParam();
  ApeFixture f = ApeFixture::NewLayout(1, 16);
  f.version = c.newLayout || !c.accepted ? 3990 : 3960;
  Bytes bytes = f.Build();
  if (!c.newLayout && c.accepted) f.version = c.version, bytes = f.Build();
  bytes[4] = c.low;
  bytes[5] = c.high;
  Parsed p(bytes);
  EXPECT_EQ(p.info->version, c.version) << "the version is stored before it is checked";
  if (!c.accepted) {
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.report.failure, ParseFailure::kBadVersion);
    EXPECT_THAT(p.stream.Trace(), ElementsAre("seek 0 start", "read 4", "read 2"));
    EXPECT_EQ(p.info->frames, nullptr);
    return;
  }
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.stream.Trace()[3], c.newLayout ? "read 30" : "read 26");
}

INSTANTIATE_TEST_SUITE_P(Bytes, VersionWindow,
                         ::testing::Values(VersionCase{0x6E, 0x0F, 3950, true, false},
                                           VersionCase{0x8B, 0x0F, 3979, true, false},
                                           VersionCase{0x8C, 0x0F, 3980, true, true},
                                           VersionCase{0x96, 0x0F, 3990, true, true},
                                           VersionCase{0x6D, 0x0F, 3949, false, false},
                                           VersionCase{0x97, 0x0F, 3991, false, false},
                                           VersionCase{0xFF, 0xFF, -1, false, false},
                                           VersionCase{0x00, 0x80, -32768, false, false}));

// The header read alone: the fields of the layout the version selects,
// whatever the version, and nothing after them (no optional field of the
// old layout, no seek table, no header data).
struct HeaderReadCase {
  const char* name;
  int16_t version;
  uint32_t descriptorLength;  // new layout
  uint16_t formatFlags;       // old layout: optional fields announced, and not read
  size_t cutTo;               // 0: the stream whole
  int32_t result;
  ParseFailure failure;
  std::vector<std::string> trace;
};

void PrintTo(const HeaderReadCase& c, std::ostream* os) { *os << c.name; }

class HeaderRead : public ParseTest, public ::testing::WithParamInterface<HeaderReadCase> {};

TEST_P(HeaderRead, ReadsTheFieldsOfEitherLayoutWhateverTheVersion) {
  const HeaderReadCase& c = GetParam();
  ApeFixture f = DistinctFields(c.version >= 3980 ? ApeFixture::NewLayout(3, 40) : ApeFixture::OldLayout(3, 40));
  f.version = c.version;
  f.descriptorLength = c.descriptorLength;
  f.formatFlags = c.formatFlags;
  Bytes bytes = f.Build();
  if (c.cutTo != 0) bytes.resize(c.cutTo);
  MemoryStream stream(bytes);
  APEStreamInfo info{};
  ParseReport report;
  EXPECT_EQ(ReadAPEHeaderFields(stream.AsHostStream(), &info, &report), c.result);
  EXPECT_EQ(report.failure, c.failure);
  EXPECT_EQ(stream.Trace(), c.trace);
  EXPECT_EQ(info.frames, nullptr);
  EXPECT_EQ(info.seekTable, nullptr);
  if (c.result != 1) return;
  EXPECT_EQ(info.version, c.version);
  EXPECT_EQ(info.formatFlags, c.formatFlags);
  EXPECT_EQ(info.totalFrames, 3u);
  ExpectDistinctFields(info, c.version >= 3980);
  if (c.version >= 3980) {
    EXPECT_EQ(info.descriptorLength, c.descriptorLength);
    EXPECT_EQ(info.seekTableLength, 12u);
    EXPECT_EQ(info.frameDataLength, 120u);
  } else {
    EXPECT_EQ(info.descriptorLength, 0u);
    EXPECT_EQ(info.headerLength, 32u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothLayouts, HeaderRead,
    ::testing::Values(
        HeaderReadCase{"old_3920", 3920, 52, 0, 0, 1, ParseFailure::kNone,
                       {"seek 0 start", "read 4", "read 2", "read 26"}},
        HeaderReadCase{"old_3960_optional_fields_unread", 3960, 52, 4 | 16, 0, 1, ParseFailure::kNone,
                       {"seek 0 start", "read 4", "read 2", "read 26"}},
        HeaderReadCase{"new_4000", 4000, 52, 0, 0, 1, ParseFailure::kNone,
                       {"seek 0 start", "read 4", "read 2", "read 30", "read 16", "read 24"}},
        HeaderReadCase{"new_3991_long_descriptor", 3991, 60, 0, 0, 1, ParseFailure::kNone,
                       {"seek 0 start", "read 4", "read 2", "read 30", "read 16", "seek 8 current", "read 24"}},
        HeaderReadCase{"new_cut_inside_the_header", 4000, 52, 0, 60, -1, ParseFailure::kHeaderEndsEarly,
                       {"seek 0 start", "read 4", "read 2", "read 30", "read 16", "read 24"}},
        HeaderReadCase{"old_cut_inside_the_header", 3900, 52, 0, 20, -1, ParseFailure::kHeaderEndsEarly,
                       {"seek 0 start", "read 4", "read 2", "read 26"}}),
    [](const ::testing::TestParamInfo<HeaderReadCase>& i) { return std::string(i.param.name); });

TEST_F(ParseTest, HeaderReadRefusesNoSignatureAndNoHandle) {
  Bytes bytes = ApeFixture::NewLayout(1, 16).Build();
  bytes[0] = 'X';
  MemoryStream stream(bytes);
  APEStreamInfo info{};
  ParseReport report;
  EXPECT_EQ(ReadAPEHeaderFields(stream.AsHostStream(), &info, &report), -1);
  EXPECT_EQ(report.failure, ParseFailure::kBadSignature);
  EXPECT_THAT(stream.Trace(), ElementsAre("seek 0 start", "read 4"));
  HostStream none = stream.AsHostStream();
  none.handle = nullptr;
  EXPECT_EQ(ReadAPEHeaderFields(none, &info, &report), -1);
  EXPECT_EQ(report.failure, ParseFailure::kNoHandle);
}

TEST_F(ParseTest, SignatureIsLookedForAtOffsetZeroOnly) {
  Bytes bytes = ApeFixture::NewLayout(1, 16).Build();
  bytes.insert(bytes.begin(), {'I', 'D', '3'});
  Parsed p(bytes);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.report.failure, ParseFailure::kBadSignature);
  EXPECT_THAT(p.stream.Trace(), ElementsAre("seek 0 start", "read 4"));
}

TEST_F(ParseTest, ZeroHandleFailsBeforeAnyCallback) {
  MemoryStream s(OffGridSeekTable().Build());
  HostStream block = s.AsHostStream();
  block.handle = nullptr;
  APEStreamInfo* info = CreateAPEStreamInfo();
  info->leadingByteCount = 99;
  ExtraDataRecord record{};
  EXPECT_EQ(ParseAPEStream(block, info, &record), -1);
  EXPECT_TRUE(s.log().empty());
  EXPECT_EQ(HostStubCallCount(), 0u);
  EXPECT_EQ(info->leadingByteCount, 0u);
  DestroyAPEStreamInfo(info);
}

// The old layout's sample width and fixed frame length.
struct OldFlagsCase {
  uint16_t flags;
  uint16_t bitsPerSample;
};

void PrintTo(const OldFlagsCase& c, std::ostream* os) { *os << "flags " << c.flags; }

class OldLayoutFlags : public ParseTest, public ::testing::WithParamInterface<OldFlagsCase> {};

TEST_P(OldLayoutFlags, SelectTheSampleWidth) {
  ApeFixture f = ApeFixture::OldLayout(3, 20);
  f.formatFlags = GetParam().flags;
  f.compressionLevel = 5000;
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.info->bitsPerSample, GetParam().bitsPerSample);
  EXPECT_EQ(p.info->blocksPerFrame, 294912u);
  EXPECT_EQ(p.info->frames[1].timestamp, 64000000);
  EXPECT_EQ(p.info->frames[2].timestamp, 128000000);
  EXPECT_EQ(p.info->descriptorLength, 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, OldLayoutFlags,
                         ::testing::Values(OldFlagsCase{0, 16}, OldFlagsCase{1, 8}, OldFlagsCase{8, 24},
                                           OldFlagsCase{1 | 8, 8}, OldFlagsCase{2 | 32 | 64, 16}));

TEST_F(ParseTest, OldLayoutSeekTableLengthFollowsTheElementCount) {
  ApeFixture f = ApeFixture::OldLayout(2, 20);
  f.formatFlags = 16;
  f.seekTable = std::vector<uint32_t>{0, 0, 0, 0, 0};
  f.seekTableElements = 5;
  (*f.seekTable)[1] = f.FirstFramePosition() + 20;
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.info->seekTableLength, 20u);
  EXPECT_EQ(p.stream.reads(), 3u + 1 + 5);  // the header's, the count, one per entry
}

TEST_F(ParseTest, FrameCountLimit) {
  ApeFixture f = ApeFixture::NewLayout(0, 0);
  f.seekTable = std::vector<uint32_t>{52 + 24 + 16};
  f.totalFrames = 134217728;
  f.seekTableLength = 4 * 134217727u;
  const uint64_t before = counting_memory::TotalAllocations();
  Parsed over(f.Build());
  EXPECT_EQ(over.result, -1);
  EXPECT_EQ(over.report.failure, ParseFailure::kTooManyFrames);
  EXPECT_EQ(counting_memory::TotalAllocations(), before + 1) << "only the stream info is allocated";
  EXPECT_EQ(over.stream.Trace().size(), 6u) << "the seek table is not read";

  // The limit itself passes the check; this stream then ends inside its seek
  // table (or, in 32 bits, has no room for its frame table) and is rejected
  // without the tables being filled.
  f.totalFrames = 134217727;
  Parsed at(f.Build());
  EXPECT_EQ(at.result, -1);
  EXPECT_THAT(at.report.failure, ::testing::AnyOf(ParseFailure::kSeekTableEndsEarly, ParseFailure::kOutOfMemory));
}

// The codec extra data: version, compression level and format flags.
TEST_F(ParseTest, WritesSixBytesOfExtraData) {
  for (bool newLayout : {true, false}) {
    ApeFixture f = newLayout ? ApeFixture::NewLayout(2, 8) : ApeFixture::OldLayout(2, 8);
    f.version = newLayout ? 3990 : 3950;
    f.compressionLevel = 4000;
    f.formatFlags = 16;
    ExtraDataRecord record{};
    Parsed p(f.Build(), &record);
    ASSERT_EQ(p.result, 1);
    ASSERT_EQ(record.length, 6u);
    ASSERT_NE(record.data, nullptr);
    const auto* b = static_cast<const uint8_t*>(record.data);
    if (newLayout) {
      EXPECT_THAT(std::vector<uint8_t>(b, b + 6), ElementsAre(0x96, 0x0F, 0xA0, 0x0F, 0x10, 0x00));
    } else {
      EXPECT_THAT(std::vector<uint8_t>(b, b + 6), ElementsAre(0x6E, 0x0F, 0xA0, 0x0F, 0x10, 0x00));
    }
    HostStubCall call{};
    ASSERT_EQ(HostStubCallCount(), 1u);
    ASSERT_EQ(HostStubGetCall(0, &call), 1);
    EXPECT_EQ(call.function, kStubKXMalloc);
    EXPECT_EQ(call.args[0], 6u);
    EXPECT_EQ(record.words1to7[0], 0u);  // no other word is touched
    HostStubReset();
  }
}

TEST_F(ParseTest, NoRecordNoHostLibraryCall) {
  Parsed p(OffGridSeekTable().Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(HostStubCallCount(), 0u);
}

TEST_F(ParseTest, NoExtraDataBufferFailsAndWritesNothing) {
  HostStubSetFailures(kFailKXMalloc);
  ExtraDataRecord record{};
  Parsed p(OffGridSeekTable().Build(), &record);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.report.failure, ParseFailure::kNoExtraDataBuffer);
  EXPECT_EQ(record.data, nullptr);
  EXPECT_EQ(record.length, 0u);
}

// Frame duration: blocks per frame / 46080 s, whatever the sample rate.
TEST_F(ParseTest, FrameDurationUsesTheFixedDivisor) {
  const std::pair<uint32_t, int64_t> cases[] = {
      {294912, 64000000}, {73728, 16000000}, {9216, 2000000}, {46080, 10000000}, {1, 217}, {0, 0},
      // 1.60078125 s is 16,007,812.5 ticks: truncated, not rounded.
      {73764, 16007812}};
  for (const auto& [blocks, ticks] : cases) {
    EXPECT_EQ(APEFrameDuration(blocks), ticks) << blocks;
    ApeFixture f = ApeFixture::NewLayout(3, 12);
    f.blocksPerFrame = blocks;
    Parsed p(f.Build());
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.info->frames[2].timestamp, 2 * ticks) << blocks;
  }
  ApeFixture slow = ApeFixture::NewLayout(4, 12), fast = slow;
  slow.sampleRate = 8000;
  fast.sampleRate = 192000;
  EXPECT_EQ(Parsed(slow.Build()).Frames(), Parsed(fast.Build()).Frames());
}

TEST_F(ParseTest, SingleFrameUsesNoSeekTableEntry) {
  ApeFixture f = ApeFixture::NewLayout(1, 400);
  f.seekTable = std::vector<uint32_t>{0xFFFFFFF0, 3};  // read, kept, not used
  f.frameDataLength = 0;
  f.finalFrameBlockCount = 250;
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_THAT(p.Frames(), ElementsAre(Frame{f.FirstFramePosition(), 0, 1000, 250, 0}));
  EXPECT_EQ(p.info->totalBlockCount, 250u);
  EXPECT_EQ(p.stream.reads(), 5u + 2);
}

TEST_F(ParseTest, SeekTableLongerThanTheFramesIsReadWhole) {
  ApeFixture f = ApeFixture::NewLayout(2, 64);
  f.seekTable = std::vector<uint32_t>(6, 0xABCDEF01);
  const std::vector<uint32_t> offsets = f.FrameOffsets();
  std::copy(offsets.begin(), offsets.end(), f.seekTable->begin());
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.stream.reads(), 5u + 6);
  EXPECT_EQ(p.info->seekTable[5], 0xABCDEF01u);
  EXPECT_EQ(p.info->frames[0].size, 64u);
}

TEST_F(ParseTest, NoFramesIsAnEmptyStream) {
  ApeFixture f = ApeFixture::NewLayout(0, 0);
  f.finalFrameBlockCount = 0;
  ExtraDataRecord record{};
  Parsed p(f.Build(), &record);
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.info->totalFrames, 0u);
  EXPECT_NE(p.info->frames, nullptr);  // present and empty
  EXPECT_EQ(p.info->totalBlockCount, 0u);
  EXPECT_EQ(record.length, 6u);
}

// The last frame's size: from the frame data length where the stream records
// one that makes sense, else four bytes per block.
struct LastFrameCase {
  const char* name;
  int16_t version;
  uint32_t frames;
  uint32_t lastFrameBytes;  // real bytes of the last frame
  std::optional<uint32_t> frameDataLength;
  uint32_t frameDataLengthHigh;
  int32_t lastStoredShift;  // moves the last stored offset off frame 0's grid
  uint32_t expectedSize;
};

void PrintTo(const LastFrameCase& c, std::ostream* os) { *os << c.name; }

class LastFrame : public ParseTest, public ::testing::WithParamInterface<LastFrameCase> {};

TEST_P(LastFrame, Size) {
  const LastFrameCase& c = GetParam();
  ApeFixture f = c.version >= 3980 ? ApeFixture::NewLayout(c.frames, 100) : ApeFixture::OldLayout(c.frames, 100);
  f.version = c.version;
  f.frames.back().resize(c.lastFrameBytes, 0x77);
  if (c.frames > 1) f.frames[c.frames - 2].resize(100 + c.lastStoredShift, 0x66);
  f.frameDataLength = c.frameDataLength;
  f.frameDataLengthHigh = c.frameDataLengthHigh;
  f.finalFrameBlockCount = 50;  // 200 bytes by the block bound
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1) << static_cast<int>(p.report.failure);
  EXPECT_EQ(p.info->frames[c.frames - 1].size, c.expectedSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastFrame,
    ::testing::Values(
        // Ends where the frame data ends, shorter than the block bound...
        LastFrameCase{"OneFrameFromDataLength", 3990, 1, 120, std::nullopt, 0, 0, 120},
        // The first version of the descriptor layout records the length too.
        LastFrameCase{"Version3980FromDataLength", 3980, 3, 120, std::nullopt, 0, 0, 120},
        LastFrameCase{"ThreeFramesFromDataLength", 3990, 3, 120, std::nullopt, 0, 0, 120},
        // ...and longer, as poorly compressible frames are.
        LastFrameCase{"LongerThanTheBlockBound", 3990, 3, 700, std::nullopt, 0, 0, 700},
        // Off the grid: skip 2 is added, then the size is rounded up.
        LastFrameCase{"OffTheGridAlignsAsEveryFrame", 3990, 3, 121, std::nullopt, 0, 2, 124},
        LastFrameCase{"ZeroLengthUsesBlockBound", 3990, 3, 120, 0, 0, 0, 200},
        LastFrameCase{"EndNotPastOffsetUsesBlockBound", 3990, 3, 120, 150, 0, 0, 200},
        // The end exactly on the last stored offset is no end: not an empty frame.
        LastFrameCase{"EndOnTheStoredOffsetUsesBlockBound", 3990, 3, 120, 200, 0, 0, 200},
        LastFrameCase{"HighWordBeyondPacketBoundUsesBlockBound", 3990, 3, 120, 320, 1, 0, 200},
        LastFrameCase{"OldLayoutUsesBlockBound", 3960, 3, 120, std::nullopt, 0, 0, 200}),
    [](const auto& p) { return std::string(p.param.name); });

// A frame data length near 2^64 from a first frame position of 0 (the
// lengths wrap): the distance to its end would pass the packet bound only if
// the prefix were added in wrapping arithmetic.
TEST_F(ParseTest, DataLengthNear2To64KeepsTheBlockBound) {
  ApeFixture f = ApeFixture::NewLayout(1, 100);
  f.seekTable = std::vector<uint32_t>{0};
  f.headerLength = 0u - 52u - 4u;
  f.frameDataLength = 0xFFFFFFFC;
  f.frameDataLengthHigh = 0xFFFFFFFF;
  f.finalFrameBlockCount = 50;
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.info->firstFramePosition, 0u);
  EXPECT_EQ(p.info->frames[0].size, 200u);
}

// Frame tables that would make a packet overrun the host's buffer.
TEST_F(ParseTest, RejectsOffsetsThatDecrease) {
  ApeFixture f = OffGridSeekTable();
  const std::vector<std::vector<uint32_t>> tables = {{132, 131, 20001}, {132, 10134, 10133}};
  for (size_t k = 0; k < tables.size(); ++k) {
    f.seekTable = tables[k];
    Parsed p(f.Build());
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.report.failure, ParseFailure::kOffsetsDecrease);
    EXPECT_EQ(p.report.frame, k + 1);
  }
}

TEST_F(ParseTest, EqualOffsetsMakeAnEmptyFrame) {
  ApeFixture f = OffGridSeekTable();
  f.seekTable = std::vector<uint32_t>{132, 132, 20001};
  Parsed p(f.Build());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.info->frames[0].size, 0u);
  EXPECT_EQ(p.info->frames[1].position, 132);
  EXPECT_EQ(p.info->frames[1].size, 19872u);
}

struct PacketBoundCase {
  const char* name;
  uint32_t secondOffset;  // frame 0 runs from 132 to here, where frame 1 (empty) and the last frame are stored
  uint32_t finalBlocks;
  bool accepted;
  // When set, the frame data ends this many bytes past the last frame's
  // stored offset (a frame data length of 132 + that - |secondOffset|).
  std::optional<uint32_t> lastFrameEnd = std::nullopt;
  std::optional<uint32_t> lastSize = std::nullopt;  // of an accepted stream, when checked
};

void PrintTo(const PacketBoundCase& c, std::ostream* os) { *os << c.name; }

class PacketBound : public ParseTest, public ::testing::WithParamInterface<PacketBoundCase> {};

TEST_P(PacketBound, EveryPacketFitsASigned32BitLength) {
  const PacketBoundCase& c = GetParam();
  ApeFixture f = OffGridSeekTable();
  f.seekTable = std::vector<uint32_t>{132, c.secondOffset, c.secondOffset};
  f.finalFrameBlockCount = c.finalBlocks;
  if (c.lastFrameEnd) f.frameDataLength = *c.lastFrameEnd + c.secondOffset - 132u;
  Parsed p(f.Build());
  EXPECT_EQ(p.result, c.accepted ? 1 : -1);
  if (!c.accepted) {
    EXPECT_EQ(p.report.failure, ParseFailure::kFrameTooLarge);
    return;
  }
  if (c.lastSize) {
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.info->frames[2].size, *c.lastSize);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PacketBound,
    ::testing::Values(
        PacketBoundCase{"LargestPacket", 132u + 0x7FFFFFF4u, 1, true},   // size + 8 = 0x7FFFFFFC
        PacketBoundCase{"PacketOf2Pow31", 132u + 0x7FFFFFF8u, 1, false},  // size + 8 = 0x80000000
        PacketBoundCase{"FrameNear2Pow32", 0xFFFFFFFF, 1, false},
        PacketBoundCase{"LastByBlocksLargest", 200, 0x1FFFFFFD, true},    // last: 0x7FFFFFF4 bytes
        PacketBoundCase{"LastByBlocksOf2Pow31", 200, 0x20000000, false},  // last: 2^31 bytes
        PacketBoundCase{"LastByBlocksOf2Pow32", 200, 0x40000000, false},  // last: 2^32 bytes, no wrap to 0
        // The last frame's exact end: taken while its distance fits the
        // packet bound (0x7FFFFFF7), and then aligned. At 0x7FFFFFF5 to
        // 0x7FFFFFF7 the aligned size, 0x7FFFFFF8, no longer fits, and the
        // stream is refused; from 0x7FFFFFF8 on the end is not taken and the
        // block bound stands. That is the rule as given, pinned here.
        PacketBoundCase{"LastExactEndLargest", 200, 1, true, 0x7FFFFFF4u, 0x7FFFFFF4u},
        PacketBoundCase{"LastExactEnd7FFFFFF5AlignsPastTheBound", 200, 1, false, 0x7FFFFFF5u},
        PacketBoundCase{"LastExactEnd7FFFFFF6AlignsPastTheBound", 200, 1, false, 0x7FFFFFF6u},
        PacketBoundCase{"LastExactEndAtTheBoundAlignsPastIt", 200, 1, false, 0x7FFFFFF7u},
        PacketBoundCase{"LastEndPastTheBoundUsesBlockBound", 200, 1, true, 0x7FFFFFF8u, 4u}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ParseTest, SeekTableShorterThanFramesFailsBeforeAllocating) {
  const uint64_t before = counting_memory::TotalAllocations();
  for (uint32_t entries : {0u, 1u, 2u}) {
    ApeFixture f = OffGridSeekTable();
    f.seekTable->resize(entries);
    Parsed p(f.Build());
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.report.failure, ParseFailure::kSeekTableTooShort);
  }
  EXPECT_EQ(counting_memory::TotalAllocations(), before + 3) << "only the stream infos were allocated";
}

// A read that delivers fewer bytes than asked, or reports more, ends the
// parse there, and says which part of the stream ended early.
struct ReadFaultCase {
  const char* name;
  void (*fault)(MemoryStream& s, uint32_t k);  // makes the k-th read go wrong
};

const ReadFaultCase kReadFaultCases[] = {
    {"Fails", [](MemoryStream& s, uint32_t k) { s.FaultRead(k, -1); }},
    {"DeliversNothing", [](MemoryStream& s, uint32_t k) { s.FaultRead(k, 0); }},
    {"DeliversOneByte", [](MemoryStream& s, uint32_t k) { s.FaultRead(k, 1); }},
    // Bytes that were never stored are not taken for delivered.
    {"ReportsOneByteMoreThanAsked", [](MemoryStream& s, uint32_t k) { s.ReportMore(k, 1); }},
};

void PrintTo(const ReadFaultCase& c, std::ostream* os) { *os << c.name; }

class ReadFault : public ParseTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFault, AtEveryHeaderAndSeekTableReadEndsTheParse) {
  // The header's reads, then the seek table's.
  const std::pair<ApeFixture, uint32_t> streams[] = {{OffGridSeekTable(), 5}, {OldWith(4 | 16), 4}};
  for (const auto& [f, headerReads] : streams) {
    const Bytes bytes = f.Build();
    const uint32_t reads = Parsed(bytes).stream.reads();
    for (uint32_t k = 1; k <= reads; ++k) {
      SCOPED_TRACE("read " + std::to_string(k));
      MemoryStream s(bytes);
      GetParam().fault(s, k);
      APEStreamInfo* info = CreateAPEStreamInfo();
      ParseReport report;
      EXPECT_EQ(ParseAPEStreamReporting(s.AsHostStream(), info, nullptr, &report), -1);
      EXPECT_EQ(report.failure, k <= headerReads ? ParseFailure::kHeaderEndsEarly : ParseFailure::kSeekTableEndsEarly);
      EXPECT_EQ(s.reads(), k) << "nothing is read after the read that went wrong";
      DestroyAPEStreamInfo(info);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Parse, ReadFault, ::testing::ValuesIn(kReadFaultCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Where a rejected stream went wrong, as the parse reports it: the offset of
// the read that came back short, counted past every byte stepped over.
struct FailureOffsetCase {
  const char* name;
  ApeFixture fixture;
  uint64_t endAt;  // the stream ends here
  ParseFailure failure;
  uint64_t offset;
};

ApeFixture NewWithFrames(uint32_t descriptorLength, uint32_t frames) {
  ApeFixture f = ApeFixture::NewLayout(frames, 8);
  f.descriptorLength = descriptorLength;
  return f;
}

const FailureOffsetCase kFailureOffsetCases[] = {
    // Descriptor of 60: 8 bytes stepped over after the checksum, the header at
    // 60 to 84, the seek table from 84; entry 231 starts at 1008 and is cut.
    {"Descriptor60CutInsideSeekTable", NewWithFrames(60, 240), 1010, ParseFailure::kSeekTableEndsEarly, 1008},
    // Old layout, peak level and seek-element count: 32 header bytes, the
    // peak level's 4 stepped over, the count's 4, then 10 bytes of header
    // data stepped over; the seek table from 50.
    {"OldPeakLevelAndHeaderDataCutInsideSeekTable", OldWith(4 | 16), 52, ParseFailure::kSeekTableEndsEarly, 50},
};

void PrintTo(const FailureOffsetCase& c, std::ostream* os) { *os << c.name; }

class FailureOffset : public ParseTest, public ::testing::WithParamInterface<FailureOffsetCase> {};

TEST_P(FailureOffset, IsTheOffsetOfTheShortRead) {
  const FailureOffsetCase& c = GetParam();
  MemoryStream s(c.fixture.Build());
  s.EndAt(c.endAt);
  APEStreamInfo* info = CreateAPEStreamInfo();
  ParseReport report;
  EXPECT_EQ(ParseAPEStreamReporting(s.AsHostStream(), info, nullptr, &report), -1);
  EXPECT_EQ(report.failure, c.failure);
  EXPECT_EQ(report.offset, c.offset);
  DestroyAPEStreamInfo(info);
}

INSTANTIATE_TEST_SUITE_P(Parse, FailureOffset, ::testing::ValuesIn(kFailureOffsetCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ParseTest, StreamEndingAnywhereInTheHeaderOrSeekTableFails) {
  for (const ApeFixture& f : {OffGridSeekTable(), OldWith(4 | 16, 0)}) {
    const Bytes bytes = f.Build();
    const uint32_t end = f.IsNewLayout() ? 52 + 24 + 12 : 40 + 8;
    for (uint32_t at = 0; at <= end; ++at) {
      MemoryStream s(bytes);
      s.EndAt(at);
      APEStreamInfo* info = CreateAPEStreamInfo();
      EXPECT_EQ(ParseAPEStream(s.AsHostStream(), info, nullptr), at == end ? 1 : -1) << "end at " << at;
      DestroyAPEStreamInfo(info);
    }
  }
}

TEST_F(ParseTest, FailedAllocationLeavesTheTablesToTheOwner) {
  const Bytes bytes = OffGridSeekTable().Build();
  for (uint64_t k = 1; k <= 2; ++k) {
    MemoryStream s(bytes);
    APEStreamInfo* info = CreateAPEStreamInfo();
    counting_memory::FailAllocation(k);
    EXPECT_EQ(ParseAPEStream(s.AsHostStream(), info, nullptr), -1);
    EXPECT_EQ(info->frames != nullptr, k == 2) << "the frame table is allocated before the seek table";
    EXPECT_EQ(info->seekTable, nullptr);
    DestroyAPEStreamInfo(info);
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
  }
}

TEST_F(ParseTest, ReparseIntoTheSameRecordBuildsAnew) {
  const Bytes bytes = OffGridSeekTable().Build();
  MemoryStream s(bytes);
  APEStreamInfo* info = CreateAPEStreamInfo();
  ASSERT_EQ(ParseAPEStream(s.AsHostStream(), info, nullptr), 1);
  info->currentFrame = 2;
  ReleaseAPEStreamTables(info);
  ASSERT_EQ(ParseAPEStream(s.AsHostStream(), info, nullptr), 1);
  EXPECT_EQ(info->currentFrame, 0u);
  EXPECT_EQ(info->frames[2].position, 20000);
  DestroyAPEStreamInfo(info);
}

// The same record parsed twice, a new-layout stream and then, its tables
// released, an old-layout one: the old stream's last frame is sized from its
// own final block count, never from the frame data length that the first
// stream left in the record (and that the old layout does not overwrite).
TEST_F(ParseTest, ReparseOfAnOldStreamSizesItsLastFrameFromItsOwnFacts) {
  ApeFixture newer = ApeFixture::NewLayout(3, 100);
  newer.frameDataLength = 1000;  // would end the old stream's last frame at byte 44 + 1000
  ApeFixture old = ApeFixture::OldLayout(3, 100);
  old.finalFrameBlockCount = 50;  // 200 bytes by the block bound
  MemoryStream first(newer.Build());
  MemoryStream second(old.Build());
  APEStreamInfo* info = CreateAPEStreamInfo();
  ASSERT_EQ(ParseAPEStream(first.AsHostStream(), info, nullptr), 1);
  ReleaseAPEStreamTables(info);
  ASSERT_EQ(ParseAPEStream(second.AsHostStream(), info, nullptr), 1);
  EXPECT_EQ(info->firstFramePosition, 44u);
  EXPECT_EQ(info->frames[2].position, 244);
  EXPECT_EQ(info->frames[2].size, 200u);
  DestroyAPEStreamInfo(info);
}

// A report that a failed parse filled is cleared by the next parse that
// succeeds with it.
TEST_F(ParseTest, GoodParseClearsTheReportOfAFailedOne) {
  ApeFixture bad = OffGridSeekTable();
  bad.seekTable = std::vector<uint32_t>{132, 10134, 10133};  // frame 2 before frame 1
  MemoryStream failing(bad.Build());
  MemoryStream good(OffGridSeekTable().Build());
  ParseReport report;
  APEStreamInfo* info = CreateAPEStreamInfo();
  ASSERT_EQ(ParseAPEStreamReporting(failing.AsHostStream(), info, nullptr, &report), -1);
  ASSERT_EQ(report.failure, ParseFailure::kOffsetsDecrease);
  ASSERT_NE(report.offset, 0u);
  ASSERT_EQ(report.frame, 2u);
  ReleaseAPEStreamTables(info);
  ASSERT_EQ(ParseAPEStreamReporting(good.AsHostStream(), info, nullptr, &report), 1);
  EXPECT_EQ(report.failure, ParseFailure::kNone);
  EXPECT_EQ(report.offset, 0u);
  EXPECT_EQ(report.frame, 0u);
  DestroyAPEStreamInfo(info);
}

}  // namespace
