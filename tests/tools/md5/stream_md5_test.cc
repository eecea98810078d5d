// The MD5 helpers called directly: the two runs from the declared lengths at
// the edge of 2^64, a frame data length past 32 bits, and where the digest
// takes each byte from (the file, or the seek table's entries that the parse
// holds), one row per layout of the header and the seek table.
#include "tools/md5/stream_md5.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"

namespace {

struct RunsCase {
  const char* name;
  uint32_t descriptor, header, seekTable, headerData;
  uint64_t frameData;
  uint32_t terminating;
  bool fits;
  Md5Run rest, tables;  // when they fit
};

// 52 + 24 + 12 + 44 + 20 = 152 bytes besides the frame data.
const RunsCase kRuns[] = {
    {"regions.ape", 52, 24, 12, 44, 1203, 20, true, {88, 1267}, {52, 36}},
    {"frame data length with a high word of 1", 52, 24, 12, 44, (uint64_t{1} << 32) | 1203, 20, true,
     {88, (uint64_t{1} << 32) + 1267}, {52, 36}},
    {"lengths summing to 2^64 - 1", 52, 24, 12, 44, UINT64_MAX - 152, 20, true, {88, UINT64_MAX - 88}, {52, 36}},
    {"lengths summing to 2^64", 52, 24, 12, 44, UINT64_MAX - 151, 20, false, {}, {}},
    {"every length at its largest", UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT64_MAX, UINT32_MAX, false,
     {}, {}},
    {"the 32-bit lengths alone past 2^32", UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, 0, UINT32_MAX, true,
     {3 * uint64_t{UINT32_MAX}, 2 * uint64_t{UINT32_MAX}}, {UINT32_MAX, 2 * uint64_t{UINT32_MAX}}},
};

TEST(StreamMd5Runs, FromTheDeclaredLengths) {
  for (const RunsCase& c : kRuns) {
    SCOPED_TRACE(c.name);
    const auto runs = StreamMd5Runs(c.descriptor, c.header, c.seekTable, c.headerData, c.frameData, c.terminating);
    ASSERT_EQ(runs.has_value(), c.fits);
    if (!runs) continue;
    EXPECT_EQ((*runs)[0].offset, c.rest.offset);
    EXPECT_EQ((*runs)[0].length, c.rest.length);
    EXPECT_EQ((*runs)[1].offset, c.tables.offset);
    EXPECT_EQ((*runs)[1].length, c.tables.length);
  }
}

// A stream in memory whose descriptor declares more than its bytes has no
// digest; one that declares what it holds has one.
TEST(StreamMd5Of, OnlyOverTheBytesDeclared) {
  struct Row {
    const char* name;
    Bytes stream;
    bool digest;
  };
  ApeFixture high = RegionsFixture();
  high.frameDataLengthHigh = 1;
  const Bytes regions = RegionsFixture().Build();
  const Row rows[] = {
      {"regions.ape", regions, true},
      {"its last byte cut", Bytes(regions.begin(), regions.end() - 1), false},
      {"a frame data length with a high word of 1", high.Build(), false},
      {"shorter than the descriptor", Bytes(regions.begin(), regions.begin() + 51), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(StreamMd5Of(r.stream).has_value(), r.digest);
  }
}

// The lengths verify digests by, as the parse read them: the frame data
// length takes its high word too.
TEST(StreamLengthsOf, FrameDataLengthOfBothWords) {
  APEStreamInfo info{};
  info.descriptorLength = 52;
  info.headerLength = 24;
  info.seekTableLength = 12;
  info.headerDataLength = 44;
  info.frameDataLength = 1203;
  info.frameDataLengthHigh = 1;
  info.terminatingDataLength = 20;
  const StreamLengths l = StreamLengthsOf(info);
  EXPECT_EQ(l.descriptor, 52u);
  EXPECT_EQ(l.header, 24u);
  EXPECT_EQ(l.seekTable, 12u);
  EXPECT_EQ(l.headerData, 44u);
  EXPECT_EQ(l.frameData, (uint64_t{1} << 32) + 1203);
  EXPECT_EQ(l.terminating, 20u);
}

// ---------------------------------------------------------------------------
// Where each byte comes from.

struct PiecesCase {
  const char* name;
  StreamLengths lengths;
  uint32_t entriesHeld;
  std::vector<Md5Piece> want;
};

// A descriptor of 52 bytes, 100 bytes of frame data, nothing else unless a
// row says so.
StreamLengths Lengths(uint32_t header, uint32_t seekTable, uint32_t headerData = 0, uint32_t terminating = 0) {
  StreamLengths l;
  l.descriptor = 52;
  l.header = header;
  l.seekTable = seekTable;
  l.headerData = headerData;
  l.frameData = 100;
  l.terminating = terminating;
  return l;
}

constexpr bool kFile = false;
constexpr bool kEntries = true;

const PiecesCase kCases[] = {
    // The rest of the stream first (header data, frames, terminating data),
    // then the header's 24 bytes from the file and the entries from memory.
    {"header24", Lengths(24, 12), 3, {{kFile, 88, 100}, {kFile, 52, 24}, {kEntries, 0, 3}}},
    {"headerDataAndTerminating", Lengths(24, 12, 44, 20), 3, {{kFile, 88, 164}, {kFile, 52, 24}, {kEntries, 0, 3}}},
    // Two bytes past the last whole entry are read from the file.
    {"seekTableTail", Lengths(24, 14), 3, {{kFile, 90, 100}, {kFile, 52, 24}, {kEntries, 0, 3}, {kFile, 88, 2}}},
    // A header declared longer than the 24 bytes the parse reads: the
    // entries still start after those 24, and the run ends 4 bytes later.
    {"header28", Lengths(28, 12), 3, {{kFile, 92, 100}, {kFile, 52, 24}, {kEntries, 0, 3}, {kFile, 88, 4}}},
    // Shorter than 24: the entries the parse read are not the run's bytes.
    {"header20", Lengths(20, 12), 3, {{kFile, 84, 100}, {kFile, 52, 32}}},
    // No entries held: all from the file.
    {"noEntries", Lengths(24, 12), 0, {{kFile, 88, 100}, {kFile, 52, 36}}},
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class StreamMd5PiecesTest : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(StreamMd5PiecesTest, Pieces) {
  const PiecesCase& c = GetParam();
  const auto pieces = StreamMd5Pieces(c.lengths, c.entriesHeld);
  ASSERT_TRUE(pieces.has_value());
  ASSERT_EQ(pieces->size(), c.want.size());
  for (size_t i = 0; i < c.want.size(); ++i) {
    EXPECT_EQ((*pieces)[i], c.want[i]) << "piece " << i << ": " << (*pieces)[i].fromEntries << " "
                                       << (*pieces)[i].offset << " " << (*pieces)[i].length;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamMd5PiecesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PiecesCase>& row) { return std::string(row.param.name); });

TEST(StreamMd5Pieces, LengthsPastTwoTo64) {
  StreamLengths l = Lengths(24, 12);
  l.frameData = UINT64_MAX - 10;
  EXPECT_FALSE(StreamMd5Pieces(l, 3).has_value());
}

}  // namespace
