// Opening a stream: CreateDemuxer and ProbeFileInfo against the least that any
// parse with the same frame table can cost.
//
// The baseline makes exactly the calls into the host that the operation
// makes (the rewind, the five header reads, one 4-byte read per seek-table
// entry, and the host-library calls: MallocExtraData and KXMalloc for a
// demuxer; MFICreate, MFIAddProgram, MFIAddStream and the final rewind for a
// probe), allocates a frame table of the same size through the same seam,
// writes every byte of it once, and does nothing else.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "ape/stream_header.h"
#include "bench/comparisons.h"
#include "bench/paired.h"
#include "bench/streams.h"
#include "demux/demuxer.h"
#include "host/host_library.h"
#include "host/host_records.h"
#include "host/module_memory.h"
#include "probe/probe.h"
#include "support/host_library_stub.h"

namespace {

// A frame size that keeps 10^7 stored 32-bit offsets below 4 GB and gives
// frames every skip from 0 to 3.
constexpr uint32_t kFrameSize = 401;

BenchStream& StreamOf(uint32_t frames) {
  static std::map<uint32_t, std::unique_ptr<BenchStream>> streams;
  std::unique_ptr<BenchStream>& s = streams[frames];
  if (!s) s = std::make_unique<BenchStream>(BenchStreamBytes(frames, kFrameSize, false));
  return *s;
}

enum class Operation { kCreateDemuxer, kProbeFileInfo };

bool Module(Operation op, const HostStream& block) {
  if (op == Operation::kCreateDemuxer) {
    APEDemuxer* demuxer = CreateDemuxer(block, 0, 0, 0);
    if (demuxer == nullptr) return false;
    ReleaseDemuxer(demuxer);
    return true;
  }
  MediaFileInfo* info = ProbeFileInfo(block);
  benchmark::DoNotOptimize(info);
  return info != nullptr;
}

bool Baseline(Operation op, const HostStream& s, uint32_t frames) {
  uint8_t scratch[32];
  static_assert(kDescriptorPaddingBytes + kDescriptorLengthsBytes <= sizeof scratch, "every read fits");
  s.seek(s.handle, 0, 0, SeekFromStart);
  s.read(s.handle, scratch, kSignatureBytes);
  s.read(s.handle, scratch, kVersionBytes);
  s.read(s.handle, scratch, kDescriptorPaddingBytes + kDescriptorLengthsBytes);
  s.read(s.handle, scratch, kDescriptorMd5Bytes);
  s.read(s.handle, scratch, kNewHeaderBytes);
  ExtraDataRecord* record = op == Operation::kCreateDemuxer ? MallocExtraData() : nullptr;
  auto* table = static_cast<APEFrameEntry*>(ModuleAllocate(frames, sizeof(APEFrameEntry)));
  if (table == nullptr) return false;
  // One seek-table read per frame, and each entry written as its read
  // returns: the stores then overlap the calls. A separate pass of stores
  // after the reads, plain or by memset, measured slower.
  for (uint32_t i = 0; i < frames; ++i) {
    s.read(s.handle, scratch, 4);
    table[i] = APEFrameEntry{i, 0, 0, 0, i};
  }
  benchmark::DoNotOptimize(table);
  benchmark::ClobberMemory();
  if (op == Operation::kCreateDemuxer) {
    record->data = KXMalloc(6);
    benchmark::DoNotOptimize(record);
  } else {
    MediaFileInfo* info = MFICreate();
    MFIAddProgram(info, 1, 1);
    MFIAddStream(info->program, 3, 1, kAPEFourCC);
    s.seek(s.handle, 0, 0, SeekFromStart);
    benchmark::DoNotOptimize(info);
  }
  ModuleFree(table);
  return true;
}

void Open(benchmark::State& state, Operation op, uint32_t frames) {
  const HostStream block = StreamOf(frames).AsHostStream();
  // Turns of about 50 us or more, so that reading the clock costs next to nothing.
  const uint32_t calls = frames == 1 ? 256 : frames <= 1000 ? 8 : 1;
  HostStubReset();
  // The stand-in host library keeps every record it hands out until it is
  // reset; resetting it between turns keeps it small, untimed.
  Paired(
      state, calls, [&] { return Module(op, block); }, [&] { return Baseline(op, block, frames); }, [] { HostStubReset(); });
  HostStubReset();
}

std::string Count(uint32_t frames) {
  switch (frames) {
    case 1: return "1 frame";
    case 1000: return "1e3 frames";
    case 10000: return "1e4 frames";
    case 100000: return "1e5 frames";
    case 1000000: return "1e6 frames";
    case 10000000: return "1e7 frames";
    default: return std::to_string(frames) + " frames";
  }
}

}  // namespace

void RegisterOpenBenchmarks() {
  const uint32_t sizes[] = {1, 1000, 10000, 100000, 1000000, 10000000};
  const struct {
    Operation op;
    const char* name;
  } ops[] = {{Operation::kCreateDemuxer, "CreateDemuxer"}, {Operation::kProbeFileInfo, "ProbeFileInfo"}};
  for (const auto& o : ops) {
    for (uint32_t n : sizes) {
      const std::string name = std::string(o.name) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), Open, o.op, n);
      AddComparison({"open", std::string(o.name) + ", " + Count(n), name, n, n >= 100000 ? 1.25 : 0, 0});
    }
    AddGrowthCheck({"open", std::string(o.name) + ", per frame, 1e5 -> 1e7", std::string(o.name) + ", " + Count(100000),
                    std::string(o.name) + ", " + Count(10000000), true, 1.25});
  }
}
