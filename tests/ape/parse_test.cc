#include "ape/parse.h"

#include <gtest/gtest.h>

#include "tests/support/ape_fixture.h"
#include "tests/support/counting_memory.h"
#include "tests/support/memory_stream.h"

TEST(ParseSmoke, WorkedExample) {
  ApeFixture f;
  f.seekTable = std::vector<uint32_t>{132, 10134, 20001};
  f.headerData = Bytes(44, 0);
  f.totalFrames = 3;
  f.frameDataLength = 0;
  MemoryStream s(f.Build());
  APEStreamInfo* info = CreateAPEStreamInfo();
  ASSERT_EQ(ParseAPEStream(s.Block(), info, nullptr), 1);
  EXPECT_EQ(info->firstFramePosition, 132u);
  EXPECT_EQ(info->frames[1].position, 10132);
  DestroyAPEStreamInfo(info);
  EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
}
