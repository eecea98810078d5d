#include "ape/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

TEST(ByteReader, AssemblesLittleEndianFields) {
  const uint8_t b[] = {0x96, 0x0F, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
  ByteReader r(b, sizeof b);
  EXPECT_EQ(r.U16(), 3990);
  EXPECT_EQ(r.S16(), -1);
  EXPECT_EQ(r.U32(), 0x12345678u);
  EXPECT_TRUE(r.ok());
}

TEST(ByteReader, ReadPastTheEndYieldsZeroAndFails) {
  const uint8_t b[] = {1, 2, 3};
  ByteReader r(b, sizeof b);
  EXPECT_EQ(r.U16(), 0x0201);
  EXPECT_EQ(r.U32(), 0u);  // only one byte left: nothing of it is used
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(), 0);  // a failed reader stays failed
}

// Reads and skips that end exactly at the last byte, or one past it, of the
// three bytes 11 22 33.
struct AtTheEndCase {
  const char* name;
  uint32_t (*read)(ByteReader& r);  // returns the last value read, or 0
  uint32_t value;
  bool ok;
};

const AtTheEndCase kAtTheEndCases[] = {
    {"U8ReadsTheLastByte", [](ByteReader& r) -> uint32_t { r.Skip(2); return r.U8(); }, 0x33, true},
    {"U8PastTheLastByteYieldsZeroAndFails", [](ByteReader& r) -> uint32_t { r.Skip(3); return r.U8(); }, 0, false},
    {"SkipToExactlyTheEnd", [](ByteReader& r) -> uint32_t { r.Skip(3); return 0; }, 0, true},
    {"SkipPastTheEndFails", [](ByteReader& r) -> uint32_t { r.Skip(4); return 0; }, 0, false},
};

void PrintTo(const AtTheEndCase& c, std::ostream* os) { *os << c.name; }

class AtTheEnd : public ::testing::TestWithParam<AtTheEndCase> {};

TEST_P(AtTheEnd, ReadsWhatIsThereAndFailsPastIt) {
  const uint8_t b[] = {0x11, 0x22, 0x33};
  ByteReader r(b, sizeof b);
  EXPECT_EQ(GetParam().read(r), GetParam().value);
  EXPECT_EQ(r.ok(), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(ByteReader, AtTheEnd, ::testing::ValuesIn(kAtTheEndCases),
                         [](const auto& p) { return std::string(p.param.name); });
