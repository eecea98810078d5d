// A stream of a few hundred bytes that claims the largest accepted frame
// count must be rejected without committing memory for the frames it does not
// have. This measures the peak resident memory of the process (getrusage's
// ru_maxrss) before and after each such stream goes through everything that
// parses (the parse itself, the probe and CreateDemuxer), and fails when any of them grows it by 64 MiB or more, or when any
// of them is accepted.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ape/parse.h"
#include "demux/demuxer.h"
#include "probe/probe.h"
#include "support/ape_fixture.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"
#include "support/memory_stream.h"

namespace {

constexpr long kBoundKiB = 64 * 1024;

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

struct Claim {
  const char* name;
  ApeFixture fixture;
};

const char* Reason(ParseFailure failure) {
  switch (failure) {
    case ParseFailure::kNone: return "none";
    case ParseFailure::kHeaderEndsEarly: return "the header ends early";
    case ParseFailure::kSeekTableEndsEarly: return "the seek table ends early";
    case ParseFailure::kSeekTableTooShort: return "seek table too short";
    case ParseFailure::kOutOfMemory: return "no memory";
    default: return "other";
  }
}

// The first 64 entries of a sound seek table for the fixture's declared
// layout (frames 4 bytes apart), so that only the stream's end rejects it.
ApeFixture WithSeekTableStart(ApeFixture f) {
  f.seekTable = std::vector<uint32_t>(64);
  const uint32_t first = f.FirstFramePosition();
  for (uint32_t i = 0; i < 64; ++i) (*f.seekTable)[i] = first + 4 * i;
  return f;
}

std::vector<Claim> Claims() {
  std::vector<Claim> claims;
  // The seek table the header announces is whole (4 bytes per frame) but the
  // stream ends a few entries into it.
  ApeFixture n = ApeFixture::NewLayout(0, 0);
  n.totalFrames = kMaxTotalFrames;
  n.seekTableLength = 4 * kMaxTotalFrames;
  n = WithSeekTableStart(n);
  claims.push_back({"new layout, whole seek table announced", n});

  ApeFixture o = ApeFixture::OldLayout(0, 0);
  o.totalFrames = kMaxTotalFrames;  // the seek table's length follows the frame count
  o = WithSeekTableStart(o);
  claims.push_back({"old layout, seek table of 4 bytes per frame", o});

  ApeFixture e = ApeFixture::OldLayout(0, 0);
  e.totalFrames = kMaxTotalFrames;
  e.formatFlags = kFlagSeekElements | kFlagPeakLevel;
  e.seekTableElements = kMaxTotalFrames;
  e = WithSeekTableStart(e);
  claims.push_back({"old layout, seek-table element count", e});

  // A seek table too short for the frames: rejected before either table.
  ApeFixture s = n;
  s.seekTableLength = 4 * 64;
  claims.push_back({"new layout, seek table too short", s});
  return claims;
}

}  // namespace

int main() {
  bool ok = true;
  for (const Claim& claim : Claims()) {
    const Bytes bytes = claim.fixture.Build();
    const long before = PeakKiB();

    MemoryStream stream(bytes);
    APEStreamInfo* info = CreateAPEStreamInfo();
    ExtraDataRecord* record = MallocExtraData();
    ParseReport report;
    const int32_t parsed = ParseAPEStreamReporting(stream.AsHostStream(), info, record, &report);
    DestroyAPEStreamInfo(info);
    const bool probed = ProbeFileInfo(stream.AsHostStream()) != nullptr;
    APEDemuxer* demuxer = CreateDemuxer(stream.AsHostStream(), 0, 0, 0);
    ReleaseDemuxer(demuxer);
    HostStubReset();

    const long growth = PeakKiB() - before;
    const bool rejected = parsed == -1 && !probed && demuxer == nullptr;
    const bool within = growth < kBoundKiB;
    std::printf("%-46s %4zu bytes, %u frames: %s (%s), peak RSS growth %ld KiB\n", claim.name, bytes.size(),
                kMaxTotalFrames, rejected ? "rejected" : "ACCEPTED", Reason(report.failure), growth);
    ok = ok && rejected && within && counting_memory::LiveBlocks() == 0;
  }
  // The meter itself: 16 MiB written must show as about 16 MiB more.
  const long before = PeakKiB();
  std::vector<uint8_t> touched(16u << 20, 1);
  const long metered = PeakKiB() - before;
  std::printf("%-46s peak RSS growth %ld KiB (meter check)\n", "16 MiB written by this program", metered);
  ok = ok && metered >= 15 * 1024 && touched.back() == 1;
  std::printf("memory bound (%ld KiB): %s\n", kBoundKiB, ok ? "held" : "BROKEN");
  return ok ? 0 : 1;
}
