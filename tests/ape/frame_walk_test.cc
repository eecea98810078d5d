// WalkAPEStream against the parse: for every crafted stream and every real
// sample, whole and cut short, read a few entries at a time or many, the
// walk hands on the frames the parse puts in its frame table, sets the
// fields the parse sets, fails where the parse fails with the same report,
// and allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ape/parse.h"
#include "support/counting_memory.h"
#include "support/crafted_streams.h"
#include "support/memory_stream.h"
#include "support/samples.h"
#include "tests/support/module_test.h"

namespace {

struct Frame {
  int64_t position;
  uint32_t blockCount;
  uint32_t size;
  int32_t skip;
  int64_t timestamp;
  bool operator==(const Frame& o) const {
    return position == o.position && blockCount == o.blockCount && size == o.size && skip == o.skip &&
           timestamp == o.timestamp;
  }
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << "{pos " << f.position << ", skip " << f.skip << ", size " << f.size << ", blocks " << f.blockCount
            << ", ts " << f.timestamp << "}";
}

Frame FrameOf(const APEFrameEntry& e) { return {e.position, e.blockCount, e.size, e.skip, e.timestamp}; }

// What a reading of a stream left: its result, its report, the fields the
// parse sets besides the tables, and the frames.
struct Reading {
  int32_t result = 0;
  ParseReport report{};
  std::vector<uint64_t> fields;
  std::vector<Frame> frames;
};

std::vector<uint64_t> FieldsOf(const APEStreamInfo& s) {
  return {s.firstFramePosition, s.totalBlockCount, s.currentFrame,           static_cast<uint64_t>(s.version),
          s.descriptorLength,   s.headerLength,    s.seekTableLength,        s.headerDataLength,
          s.frameDataLength,    s.frameDataLengthHigh, s.terminatingDataLength, s.compressionLevel,
          s.formatFlags,        s.blocksPerFrame,  s.finalFrameBlockCount,   s.totalFrames,
          s.bitsPerSample,      s.channelCount,    s.sampleRate};
}

// The parse of |bytes|, ending at |end|; its frames only when it succeeded
// (a table that failed holds the frames before the fault, how many it does
// not say).
Reading Parsed(const Bytes& bytes, uint64_t end) {
  MemoryStream stream(bytes);
  stream.EndAt(end);
  APEStreamInfo* info = CreateAPEStreamInfo();
  Reading r;
  r.result = ParseAPEStreamReporting(stream.AsHostStream(), info, nullptr, &r.report);
  r.fields = FieldsOf(*info);
  if (r.result == 1) {
    for (uint32_t i = 0; i < info->totalFrames; ++i) r.frames.push_back(FrameOf(info->frames[i]));
  }
  DestroyAPEStreamInfo(info);
  return r;
}

// The walk of the same bytes, reading |chunkBytes| of the seek table at a
// time, with every frame it handed on.
Reading Walked(const Bytes& bytes, uint64_t end, uint32_t chunkBytes) {
  MemoryStream stream(bytes);
  stream.EndAt(end);
  APEStreamInfo info{};
  std::vector<uint8_t> chunk(chunkBytes);
  Reading r;
  APEFrameWalk walk;
  walk.chunk = chunk.data();
  walk.chunkBytes = chunkBytes;
  walk.context = &r;
  walk.frame = [](void* context, uint32_t index, const APEFrameEntry& e) {
    Reading& seen = *static_cast<Reading*>(context);
    EXPECT_EQ(index, seen.frames.size()) << "frames handed on out of order";
    seen.frames.push_back(FrameOf(e));
    return true;
  };
  const size_t before = counting_memory::LiveBlocks();
  r.result = WalkAPEStream(stream.AsHostStream(), &info, &r.report, walk);
  EXPECT_EQ(counting_memory::LiveBlocks(), before) << "the walk allocated";
  EXPECT_EQ(info.frames, nullptr);
  EXPECT_EQ(info.seekTable, nullptr);
  r.fields = FieldsOf(info);
  return r;
}

// Streams longer than this (seek tables of millions of entries) are read
// in reads of many entries only, so that the suite stays quick.
constexpr size_t kLongStream = size_t{1} << 20;
// Streams whose tables take more than this are read whole only: each parse
// of a cut allocates the tables the stream declares.
constexpr uint64_t kLargeTables = uint64_t{4} << 20;

// The walk of |bytes| ending at |end| against its parse, for reads of one
// entry, of three and a bit, and of many.
void ExpectWalkAsParse(const Bytes& bytes, uint64_t end) {
  const Reading parsed = Parsed(bytes, end);
  for (const uint32_t chunkBytes : {4u, 14u, 65536u}) {
    if (bytes.size() > kLongStream && chunkBytes < 65536u) continue;
    SCOPED_TRACE("ending at " + std::to_string(end) + ", " + std::to_string(chunkBytes) + " bytes a read");
    const Reading walked = Walked(bytes, end, chunkBytes);
    if (parsed.report.failure == ParseFailure::kOutOfMemory) {
      // A table the parse found no memory for (4.8 GB of frames in a 32-bit
      // process): the walk, which allocates none, reads on.
      EXPECT_NE(walked.report.failure, ParseFailure::kOutOfMemory);
      continue;
    }
    EXPECT_EQ(walked.result, parsed.result);
    EXPECT_EQ(walked.report.failure, parsed.report.failure);
    EXPECT_EQ(walked.report.offset, parsed.report.offset);
    EXPECT_EQ(walked.report.frame, parsed.report.frame);
    EXPECT_EQ(walked.fields, parsed.fields);
    if (parsed.result == 1) {
      EXPECT_EQ(walked.frames, parsed.frames);
    } else if (parsed.report.failure == ParseFailure::kOffsetsDecrease) {
      // Every frame before the one whose end came below its start.
      EXPECT_EQ(walked.frames.size() + 1, parsed.report.frame);
    } else if (parsed.report.failure == ParseFailure::kFrameTooLarge) {
      // Every frame before the one too large.
      EXPECT_EQ(walked.frames.size(), parsed.report.frame);
    }
  }
}

// The lengths a stream is cut to: every one up to 300 bytes, then a few,
// and its whole length; a long stream, or one of large tables, is read
// whole alone.
std::vector<uint64_t> CutsOf(const Bytes& bytes) {
  MemoryStream stream(bytes);
  APEStreamInfo* info = CreateAPEStreamInfo();
  ParseAPEStreamReporting(stream.AsHostStream(), info, nullptr, nullptr);
  const uint64_t tables = uint64_t{info->totalFrames} * sizeof(APEFrameEntry) + info->seekTableLength;
  DestroyAPEStreamInfo(info);
  if (bytes.size() > kLongStream || tables > kLargeTables) return {bytes.size()};
  std::vector<uint64_t> cuts;
  for (uint64_t n = 0; n < bytes.size() && n < 300; ++n) cuts.push_back(n);
  for (uint64_t n = 300; n < bytes.size(); n += bytes.size() / 7 + 1) cuts.push_back(n);
  cuts.push_back(bytes.size());
  return cuts;
}

class WalkAgainstParse : public ModuleTest, public ::testing::WithParamInterface<CraftedStreamCase> {};

TEST_P(WalkAgainstParse, CraftedStream) {
  const Bytes& bytes = GetParam().bytes;
  for (const uint64_t end : CutsOf(bytes)) ExpectWalkAsParse(bytes, end);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, WalkAgainstParse, ::testing::ValuesIn(CraftedStreamCatalogue()),
                         [](const ::testing::TestParamInfo<CraftedStreamCase>& row) { return row.param.name; });

class WalkAgainstParseReal : public ModuleTest {};

TEST_F(WalkAgainstParseReal, EverySample) {
  bool any = false;
  for (const SampleFacts& sample : AllSamples()) {
    const std::optional<Bytes> bytes = ReadSample(sample.file);
    if (!bytes) continue;
    any = true;
    SCOPED_TRACE(sample.file);
    for (const uint64_t end : CutsOf(*bytes)) ExpectWalkAsParse(*bytes, end);
  }
  if (!any) GTEST_SKIP() << "samples not found in " << SamplesDir();
}

// A walk whose reader stops it ends at once, neither taken nor rejected.
TEST_F(WalkAgainstParseReal, StoppedByItsReader) {
  const Bytes bytes = CraftedStream("WellFormedNewLayout").bytes;
  MemoryStream stream(bytes);
  APEStreamInfo info{};
  uint8_t chunk[64];
  int seen = 0;
  APEFrameWalk walk{chunk, sizeof chunk,
                    [](void* context, uint32_t, const APEFrameEntry&) { return ++*static_cast<int*>(context) < 2; },
                    &seen};
  ParseReport report;
  EXPECT_EQ(WalkAPEStream(stream.AsHostStream(), &info, &report, walk), 0);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(report.failure, ParseFailure::kNone);
}

}  // namespace
