// Module and baseline measured side by side: one benchmark runs both, in
// turns of |block| calls each, alternating which goes first, and times every
// turn on its own. Both sides so share the machine's state from moment to
// moment (frequency, caches, other work on the machine), which a shared
// machine otherwise spreads over whole repetitions.
#ifndef BENCH_PAIRED_H
#define BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// Counter names read back by the table.
constexpr const char* kModuleCounter = "module_ns";
constexpr const char* kBaselineCounter = "baseline_ns";

// Runs |module| and |baseline| (each makes one call of the operation, and
// returns false when it failed) in turns of |block| calls; |between| runs
// after every pair of turns, untimed. Sets the counters to the mean time of
// one call of each.
template <class Module, class Baseline, class Between>
void Paired(benchmark::State& state, uint32_t block, Module module, Baseline baseline, Between between) {
  using Clock = std::chrono::steady_clock;
  // Which side goes first alternates across every turn of the program, so
  // that a benchmark of one turn per repetition alternates too.
  static uint64_t turns = 0;
  double moduleNs = 0;
  double baselineNs = 0;
  uint64_t calls = 0;
  bool failed = false;
  for (auto _ : state) {
    const bool moduleFirst = (turns++ & 1) == 0;
    for (int side = 0; side < 2; ++side) {
      const bool isModule = (side == 0) == moduleFirst;
      const Clock::time_point start = Clock::now();
      bool ok = true;
      if (isModule) {
        for (uint32_t i = 0; i < block; ++i) ok &= module();
      } else {
        for (uint32_t i = 0; i < block; ++i) ok &= baseline();
      }
      const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
      (isModule ? moduleNs : baselineNs) += ns;
      if (!ok) {
        state.SkipWithError(isModule ? "the module's call failed" : "the baseline's call failed");
        failed = true;
        break;
      }
    }
    if (failed) break;
    calls += block;
    between();
  }
  if (!failed && calls != 0) {
    state.counters[kModuleCounter] = moduleNs / static_cast<double>(calls);
    state.counters[kBaselineCounter] = baselineNs / static_cast<double>(calls);
  }
}

template <class Module, class Baseline>
void Paired(benchmark::State& state, uint32_t block, Module module, Baseline baseline) {
  Paired(state, block, module, baseline, [] {});
}

#endif  // BENCH_PAIRED_H
