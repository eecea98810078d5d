// The parse of real encoder output.
#include <gtest/gtest.h>

#include "ape/parse.h"
#include "support/counting_memory.h"
#include "support/memory_stream.h"
#include "support/samples.h"

namespace {

// The parse of each real file (support/samples.h).
class SampleFiles : public ::testing::TestWithParam<SampleFacts> {};

TEST_P(SampleFiles, Parse) {
  const SampleFacts& c = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, c.file);
  MemoryStream s(bytes);
  APEStreamInfo* info = CreateAPEStreamInfo();
  ParseReport report;
  const int32_t result = ParseAPEStreamReporting(s.AsHostStream(), info, nullptr, &report);
  EXPECT_EQ(report.failure, c.failure);
  if (c.failure != ParseFailure::kNone) {
    EXPECT_EQ(result, -1);
    DestroyAPEStreamInfo(info);
    return;
  }
  ASSERT_EQ(result, 1);
  EXPECT_EQ(info->version, c.version);
  EXPECT_EQ(info->compressionLevel, c.compressionLevel);
  EXPECT_EQ(info->formatFlags, c.formatFlags);
  EXPECT_EQ(info->channelCount, c.channels);
  EXPECT_EQ(info->bitsPerSample, c.bitsPerSample);
  EXPECT_EQ(info->sampleRate, c.sampleRate);
  EXPECT_EQ(info->totalFrames, c.frames());
  EXPECT_EQ(info->blocksPerFrame, c.blocksPerFrame);
  EXPECT_EQ(info->finalFrameBlockCount, c.finalFrameBlocks);
  DestroyAPEStreamInfo(info);
  EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Real, SampleFiles, ::testing::ValuesIn(AllSamples()),
                         [](const auto& p) { return SampleTestName(p.param.file); });

// Where the stream records where its frame data ends, the last frame is read
// up to there: not past the end of the file, and not cut short.
TEST(SampleFiles, LastFrameEndsWhereTheFrameDataEnds) {
  struct {
    const char* file;
    bool endsAtEndOfFile;
  } const cases[] = {{"mac-399.ape", true}, {"single-frame.ape", false}};
  for (const auto& c : cases) {
    APE_SAMPLE_OR_SKIP(bytes, c.file);
    MemoryStream s(bytes);
    APEStreamInfo* info = CreateAPEStreamInfo();
    ASSERT_EQ(ParseAPEStream(s.AsHostStream(), info, nullptr), 1) << c.file;
    const APEFrameEntry& last = info->frames[info->totalFrames - 1];
    const uint64_t dataEnd = uint64_t{info->firstFramePosition} + info->frameDataLength;
    const uint64_t stored = static_cast<uint64_t>(last.position) + last.skip;
    EXPECT_LT(stored, dataEnd) << c.file;
    // The read runs from the grid point to the first grid point at or past the end.
    EXPECT_GE(last.position + last.size, static_cast<int64_t>(dataEnd)) << c.file;
    EXPECT_LT(last.position + last.size, static_cast<int64_t>(dataEnd) + 4) << c.file;
    EXPECT_EQ(dataEnd == bytes.size(), c.endsAtEndOfFile) << c.file;
    EXPECT_LE(dataEnd, bytes.size()) << c.file;
    // Four bytes per block of the final frame would have said otherwise.
    EXPECT_NE(last.size, ((info->finalFrameBlockCount * 4 + last.skip + 3) & ~3u)) << c.file;
    DestroyAPEStreamInfo(info);
  }
}

}  // namespace
