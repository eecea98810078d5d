#include "ape/byte_reader.h"

#include <gtest/gtest.h>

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
