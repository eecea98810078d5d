// The stream parse alone, with the host's faults, checked against what every
// later user of a parsed stream relies on: a frame table that is whole,
// ordered and within the packet bound, and nothing of the module's memory
// left once the record is released. Where no read or allocation fails, the
// walk of the same bytes (WalkAPEStream) must fail where the parse fails and
// hand on every frame of the parse's table, allocating nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ape/parse.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"

namespace {

void CheckFrameTable(const APEStreamInfo& info) {
  FUZZ_CHECK(info.totalFrames <= kMaxTotalFrames);
  FUZZ_CHECK(info.currentFrame == 0);
  FUZZ_CHECK(info.frames != nullptr);
  FUZZ_CHECK((info.seekTable != nullptr) == (info.seekTableLength != 0));
  int64_t previousStart = 0;
  for (uint32_t i = 0; i < info.totalFrames; ++i) {
    const APEFrameEntry& e = info.frames[i];
    FUZZ_CHECK(e.skip >= 0 && e.skip <= 3);
    FUZZ_CHECK(e.position >= 0);
    FUZZ_CHECK(e.size % 4 == 0);
    FUZZ_CHECK(uint64_t{e.size} + kPacketPrefixSize <= kMaxPacketSize);
    // Stored offsets (the position moved forward again by the skip) never
    // decrease, and frame 0 starts where the lengths say.
    const int64_t start = e.position + e.skip;
    if (i == 0) FUZZ_CHECK(start == info.firstFramePosition);
    FUZZ_CHECK(start >= previousStart);
    previousStart = start;
    FUZZ_CHECK(e.blockCount == (i + 1 == info.totalFrames ? info.finalFrameBlockCount : info.blocksPerFrame));
  }
}

// The walk of |bytes| (ending at |endAt|, 0: their end) against the parse
// that gave |result|, |report| and |info|, reading |chunkBytes| of the seek
// table at a time.
void CheckWalk(const std::vector<uint8_t>& bytes, uint16_t endAt, uint32_t chunkBytes, int32_t result,
               const ParseReport& report, const APEStreamInfo& info) {
  MemoryStream stream(bytes);
  if (endAt != 0) stream.EndAt(endAt - 1u);
  struct Seen {
    const APEStreamInfo* parsed;
    bool compare;
    uint32_t frames = 0;
  } seen{&info, result == 1};
  APEFrameWalk walk;
  std::vector<uint8_t> chunk(chunkBytes);
  walk.chunk = chunk.data();
  walk.chunkBytes = chunkBytes;
  walk.context = &seen;
  walk.frame = [](void* context, uint32_t index, const APEFrameEntry& e) {
    Seen& s = *static_cast<Seen*>(context);
    FUZZ_CHECK(index == s.frames);
    if (s.compare) {
      const APEFrameEntry& p = s.parsed->frames[index];
      FUZZ_CHECK(p.position == e.position && p.size == e.size && p.skip == e.skip && p.blockCount == e.blockCount &&
                 p.timestamp == e.timestamp);
    }
    ++s.frames;
    return true;
  };
  APEStreamInfo walked{};
  ParseReport walkReport;
  const size_t live = counting_memory::LiveBlocks();
  const int32_t walkResult = WalkAPEStream(stream.AsHostStream(), &walked, &walkReport, walk);
  FUZZ_CHECK(counting_memory::LiveBlocks() == live);
  FUZZ_CHECK(walkResult == result);
  FUZZ_CHECK(walkReport.failure == report.failure && walkReport.offset == report.offset &&
             walkReport.frame == report.frame);
  if (result == 1) FUZZ_CHECK(seen.frames == info.totalFrames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzInput in = DecodeFuzzInput(data, size);
  const FuzzChoices& c = in.choices;
  HostStubReset();
  HostStubSetFailures(c.hostFailures & (kFailMallocExtraData | kFailKXMalloc));

  MemoryStream stream(std::vector<uint8_t>(in.stream, in.stream + in.streamSize));
  ApplyStreamFaults(stream, c);
  ExtraDataRecord* record = (c.hostFailures & kChoiceNoRecord) ? nullptr : MallocExtraData();

  counting_memory::FailAllocation(c.failAllocation);
  APEStreamInfo* info = CreateAPEStreamInfo();
  if (info != nullptr) {
    ParseReport report;
    const int32_t result = ParseAPEStreamReporting(stream.AsHostStream(), info, record, &report);
    FUZZ_CHECK(result == 1 || result == -1);
    FUZZ_CHECK((result == 1) == (report.failure == ParseFailure::kNone));
    if (c.faultRead == 0 && c.failAllocation == 0 && report.failure != ParseFailure::kOutOfMemory &&
        report.failure != ParseFailure::kNoExtraDataBuffer) {
      CheckWalk(std::vector<uint8_t>(in.stream, in.stream + in.streamSize), c.endAt, 4 * (1 + c.packetsAfterSeek % 16),
                result, report, *info);
    }
    if (result == 1) {
      CheckFrameTable(*info);
      if (record != nullptr) {
        FUZZ_CHECK(record->length == 6);
        const auto* bytes = static_cast<const uint8_t*>(record->data);
        FUZZ_CHECK(bytes[0] == static_cast<uint8_t>(info->version) && bytes[2] == static_cast<uint8_t>(info->compressionLevel) &&
                   bytes[4] == static_cast<uint8_t>(info->formatFlags));
      }
    }
    DestroyAPEStreamInfo(info);
  }
  counting_memory::FailAllocation(0);
  HostStubReset();
  FUZZ_CHECK(counting_memory::LiveBlocks() == 0);
  return 0;
}
