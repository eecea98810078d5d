// The rows of the ratio table that scripts/bench prints: each is one
// benchmark that times the module and its baseline side by side (see
// bench/paired.h), repeated in random interleaved order within one run.
#ifndef BENCH_COMPARISONS_H
#define BENCH_COMPARISONS_H

#include <cstdint>
#include <string>
#include <vector>

struct Comparison {
  std::string group;      // "open", "packet", "seek"
  std::string label;      // what the row measures
  std::string benchmark;  // its name with Google Benchmark
  uint64_t frames = 0;    // when not 0, the row also shows nanoseconds per frame
  double maxRatio = 0;   // goal: module / baseline at most this (0: no such goal)
  double maxModuleNs = 0;  // goal: the module's time below this (0: no such goal)
};

void AddComparison(Comparison comparison);
const std::vector<Comparison>& Comparisons();

// A row derived from two other rows, for growth with the frame count: the
// growth of the module's per-frame time (or per-call time) from |from| to
// |to|, set against the baseline's growth between the same two sizes times
// |allowance|.
struct GrowthCheck {
  std::string group;
  std::string label;
  std::string from;  // labels of two rows added with AddComparison
  std::string to;
  bool perFrame = true;  // compare time per frame (linear growth) or per call
  double allowance = 1;  // how much faster than the baseline the module may grow
};

void AddGrowthCheck(GrowthCheck check);
const std::vector<GrowthCheck>& GrowthChecks();

// Registration of each family of benchmarks with Google Benchmark.
void RegisterOpenBenchmarks();
void RegisterPacketBenchmarks();
void RegisterSeekBenchmarks();

// The module's own memory for one open demuxer, read from the counting
// allocation seam.
struct MemoryFigure {
  uint32_t frames = 0;
  uint64_t liveBytes = 0;      // after CreateDemuxer
  double perFrameBytes = 0;    // liveBytes / frames
  uint64_t tableBytesPerFrame = 0;  // a frame-table entry and a seek-table entry
  int64_t fixedBytes = 0;      // liveBytes - frames x tableBytesPerFrame
  int64_t growthWhileReading = 0;  // live bytes after every packet and some seeks, minus before
  uint64_t packetsRead = 0;
};

std::vector<MemoryFigure> MeasureMemory();

#endif  // BENCH_COMPARISONS_H
