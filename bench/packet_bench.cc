// A packet against a raw read: ReadPacket against a bare seek and read of the
// same frame's bytes into the same place of the same buffer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/comparisons.h"
#include "bench/paired.h"
#include "bench/streams.h"
#include "demux/demuxer.h"

namespace {

struct PacketFixture {
  std::unique_ptr<BenchStream> stream;
  APEDemuxer* demuxer = nullptr;
  std::vector<uint8_t> storage;
  uint8_t* buffer = nullptr;  // the packet buffer, at a page boundary
};

// Frames of |frameSize| bytes, 4 MiB of frame data in all, so that both sides
// read from the same warm memory. Every frame's bytes sit at the same place
// within a page as their destination behind the prefix, in every run: how
// fast this machine copies 16 KiB depends on that by more than ten times.
PacketFixture& FixtureOf(uint32_t frameSize) {
  static std::vector<std::pair<uint32_t, std::unique_ptr<PacketFixture>>> fixtures;
  for (auto& f : fixtures) {
    if (f.first == frameSize) return *f.second;
  }
  auto f = std::make_unique<PacketFixture>();
  const uint32_t frames = (4u << 20) / frameSize;
  f->stream = std::make_unique<BenchStream>(BenchStreamBytes(frames, frameSize, true),
                                            BenchFirstFramePosition(frames) - kPacketPrefixSize);
  f->demuxer = CreateDemuxer(f->stream->AsHostStream(), 0, 0, 0);
  if (f->demuxer != nullptr) f->buffer = PageAligned(f->storage, GetMaxPacketSize(f->demuxer));
  fixtures.emplace_back(frameSize, std::move(f));
  return *fixtures.back().second;
}

// What the module's side runs: ReadPacket, or, to show how finely the two
// sides can be told apart at all, the baseline's bare seek and read as well.
enum class Side { kReadPacket, kBare };

void Packet(benchmark::State& state, uint32_t frameSize, Side side) {
  PacketFixture& f = FixtureOf(frameSize);
  if (f.demuxer == nullptr) {
    state.SkipWithError("CreateDemuxer failed");
    return;
  }
  DemuxPacket packet{};
  packet.buffer = f.buffer;
  SeekToTime(f.demuxer, 0, 0, 0);
  const HostStream s = f.stream->AsHostStream();
  const APEFrameEntry* frames = f.demuxer->streamInfo->frames;
  const uint32_t count = f.demuxer->streamInfo->totalFrames;
  uint8_t* into = f.buffer + kPacketPrefixSize;
  // The seek and the read of frame |next|, and nothing else.
  auto bare = [&s, frames, count, into](uint32_t& next) {
    const APEFrameEntry& e = frames[next];
    const uint64_t position = static_cast<uint64_t>(e.position);
    s.seek(s.handle, static_cast<uint32_t>(position), static_cast<int32_t>(position >> 32), SeekFromStart);
    const int32_t got = s.read(s.handle, into, e.size);
    benchmark::DoNotOptimize(got);
    benchmark::ClobberMemory();
    if (++next == count) next = 0;
    return got == static_cast<int32_t>(e.size);
  };
  uint32_t moduleNext = 0;
  auto module = [&] {
    if (side == Side::kBare) return bare(moduleNext);
    if (ReadPacket(f.demuxer, &packet, 0) == 0) {
      // Past the last frame: start over, as a host looping the file would.
      SeekToTime(f.demuxer, 0, 0, 0);
      if (ReadPacket(f.demuxer, &packet, 0) == 0) return false;
    }
    benchmark::DoNotOptimize(packet.length);
    benchmark::ClobberMemory();
    return true;
  };
  uint32_t baselineNext = 0;
  auto baseline = [&] { return bare(baselineNext); };

  // Turns of 2 MiB, some 50 us, so that reading the clock costs next to nothing.
  Paired(state, (2u << 20) / frameSize, module, baseline);
}

}  // namespace

void RegisterPacketBenchmarks() {
  for (uint32_t kib : {16u, 256u}) {
    const std::string name = "ReadPacket/" + std::to_string(kib) + "KiB";
    benchmark::RegisterBenchmark(name.c_str(), Packet, kib * 1024, Side::kReadPacket);
    AddComparison({"packet", "ReadPacket, " + std::to_string(kib) + " KiB frames", name, 0, 1.02, 0});
  }
  // The baseline against itself: what the table reads for two sides that do
  // exactly the same, the resolution of the rows above.
  benchmark::RegisterBenchmark("ReadPacket/16KiB_self", Packet, 16 * 1024, Side::kBare);
  AddComparison({"packet", "bare read vs itself, 16 KiB (resolution)", "ReadPacket/16KiB_self", 0, 0, 0});
}
