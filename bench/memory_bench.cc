// The module's own memory for an open demuxer, read from the counting
// allocation seam: the frame table and the seek table per frame, a fixed
// amount besides, and nothing that grows while packets are read.
#include <memory>
#include <vector>

#include "bench/comparisons.h"
#include "bench/streams.h"
#include "demux/demuxer.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"

namespace {

MemoryFigure Measure(uint32_t frames) {
  MemoryFigure m;
  m.frames = frames;
  m.tableBytesPerFrame = sizeof(APEFrameEntry) + sizeof(uint32_t);
  BenchStream stream(BenchStreamBytes(frames, 16, true));
  HostStubReset();
  const uint64_t before = counting_memory::LiveBytes();
  APEDemuxer* demuxer = CreateDemuxer(stream.AsHostStream(), 0, 0, 0);
  if (demuxer == nullptr) return m;
  const uint64_t open = counting_memory::LiveBytes();
  m.liveBytes = open - before;
  m.perFrameBytes = static_cast<double>(m.liveBytes) / frames;
  m.fixedBytes = static_cast<int64_t>(m.liveBytes) - static_cast<int64_t>(frames * m.tableBytesPerFrame);

  // Every packet, then a few seeks with packets after each, then the queries.
  std::vector<uint8_t> buffer(GetMaxPacketSize(demuxer));
  DemuxPacket packet{};
  packet.buffer = buffer.data();
  while (ReadPacket(demuxer, &packet, 0) == 1) ++m.packetsRead;
  const int64_t last = demuxer->streamInfo->frames[frames - 1].timestamp;
  for (int64_t target : {last / 2, int64_t{0}, last, last / 3}) {
    SeekToTime(demuxer, target, 0, 0);
    for (int i = 0; i < 100 && ReadPacket(demuxer, &packet, 0) == 1; ++i) ++m.packetsRead;
  }
  GetMaxPacketSize(demuxer);
  GetExtraData(demuxer, 0);
  m.growthWhileReading = static_cast<int64_t>(counting_memory::LiveBytes()) - static_cast<int64_t>(open);
  ReleaseDemuxer(demuxer);
  HostStubReset();
  return m;
}

}  // namespace

std::vector<MemoryFigure> MeasureMemory() { return {Measure(1000), Measure(1000000)}; }
