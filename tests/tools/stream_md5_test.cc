// The MD5 helpers called directly: the two runs from the declared lengths at
// the edge of 2^64, and a frame data length past 32 bits.
#include "tools/md5/stream_md5.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "tests/tools/fixtures.h"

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

}  // namespace
