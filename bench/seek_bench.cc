// Seeking: SeekToTime on tables of 10^3, 10^6 and 134,217,727 frames, for
// random targets, against the least a seek can cost: one read of the chosen
// frame's entry from the frame table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/comparisons.h"
#include "bench/paired.h"
#include "bench/streams.h"
#include "demux/demuxer.h"

namespace {

// Enough random targets that the entries they reach on the largest table do
// not fit the caches: a host seeks seldom, and its seeks find the table cold.
constexpr uint32_t kTargets = 1u << 21;  // a power of two

struct SeekFixture {
  std::unique_ptr<BenchStream> stream;
  std::unique_ptr<GeneratedStream> generated;
  APEDemuxer* demuxer = nullptr;
  std::vector<int64_t> targets;
  std::vector<uint32_t> chosen;  // the frame the upward scan chooses for each target
};

// The frame that the upward scan chooses for |target| when every frame lasts
// |d|: frame 0 up to d, frame k for k x d < target <= (k + 1) x d, and the last
// frame from its own timestamp on.
uint32_t ScanChoice(int64_t target, int64_t d, uint32_t frames) {
  const uint32_t last = frames - 1;
  if (target >= static_cast<int64_t>(last) * d) return last;
  if (target <= d) return 0;
  return static_cast<uint32_t>((target + d - 1) / d - 1);
}

// The next target's index. It depends on the last result (whose low bit is
// 0 for every stream here, which the processor cannot know), so that each
// seek is timed from start to end, as a host's seeks come one at a time,
// rather than overlapped with the next one.
inline uint32_t Next(uint32_t i, int64_t result) {
  benchmark::DoNotOptimize(result);
  return (i + 1 + static_cast<uint32_t>(result & 1)) & (kTargets - 1);
}

SeekFixture& FixtureOf(uint32_t frames) {
  static std::vector<std::pair<uint32_t, std::unique_ptr<SeekFixture>>> fixtures;
  for (auto& f : fixtures) {
    if (f.first == frames) return *f.second;
  }
  auto f = std::make_unique<SeekFixture>();
  HostStream block;
  if (frames > 10000000) {
    // The stream holds only its header; the table is built once and kept.
    std::fprintf(stderr, "building the frame table of %u frames once\n", frames);
    f->generated = std::make_unique<GeneratedStream>(frames, 16);
    block = f->generated->AsHostStream();
  } else {
    f->stream = std::make_unique<BenchStream>(BenchStreamBytes(frames, 401, false));
    block = f->stream->AsHostStream();
  }
  f->demuxer = CreateDemuxer(block, 0, 0, 0);
  if (f->demuxer != nullptr) {
    const APEFrameEntry* table = f->demuxer->streamInfo->frames;
    const int64_t d = frames > 1 ? table[1].timestamp : 1;
    std::mt19937_64 random(frames);
    std::uniform_int_distribution<int64_t> pick(0, static_cast<int64_t>(frames) * d);
    for (uint32_t i = 0; i < kTargets; ++i) {
      f->targets.push_back(pick(random));
      f->chosen.push_back(ScanChoice(f->targets.back(), d, frames));
    }
  }
  fixtures.emplace_back(frames, std::move(f));
  return *fixtures.back().second;
}

void Seek(benchmark::State& state, uint32_t frames) {
  SeekFixture& f = FixtureOf(frames);
  if (f.demuxer == nullptr) {
    state.SkipWithError("CreateDemuxer failed");
    return;
  }
  uint32_t m = 0;
  auto module = [&] {
    m = Next(m, SeekToTime(f.demuxer, f.targets[m], 0, 0));
    return true;
  };
  const APEFrameEntry* table = f.demuxer->streamInfo->frames;
  uint32_t b = 0;
  auto baseline = [&] {
    b = Next(b, table[f.chosen[b]].timestamp);
    return true;
  };
  Paired(state, 1024, module, baseline);
}

}  // namespace

void RegisterSeekBenchmarks() {
  const struct {
    uint32_t frames;
    const char* count;
  } sizes[] = {{1000, "1e3"}, {1000000, "1e6"}, {134217727, "134217727"}};
  for (const auto& s : sizes) {
    const std::string name = "SeekToTime/" + std::to_string(s.frames);
    benchmark::RegisterBenchmark(name.c_str(), Seek, s.frames);
    AddComparison({"seek", std::string("SeekToTime, ") + s.count + " frames", name, 0, 0,
                   s.frames == 134217727 ? 1000.0 : 0});
  }
  // A logarithmic search may grow by log2(134217727) / log2(1000), about 2.7,
  // beyond what the memory hierarchy adds to the one-read floor.
  AddGrowthCheck({"seek", "SeekToTime, per call, 1e3 -> 134217727", "SeekToTime, 1e3 frames",
                  "SeekToTime, 134217727 frames", false, 2.7});
}
