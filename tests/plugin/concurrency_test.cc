// Separate demuxers and probes driven from several threads at once. Each
// thread takes streams through the module as a host does (host_cycle.h),
// many times and in its own order, while the others do the same; every
// transcript must equal the one a single thread got before. The module keeps
// no state outside its demuxers, so nothing one thread does can show in
// another's packets. Natively the suite runs under ThreadSanitizer as well;
// in the 32-bit build it drives ape_demux.dll.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/ape_fixture.h"
#include "tests/plugin/host_cycle.h"
#include "tests/plugin/module_entries.h"
#include "support/samples.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 100; // streams each thread takes through, in turn

struct NamedStream {
  std::string name;
  Bytes bytes;
};

// Fixtures of both layouts, then the real files that are there (the ones the
// module refuses too: refusing must not disturb the others either).
std::vector<NamedStream> Streams() {
  ApeFixture cut = ApeFixture::NewLayout(6, 4096);
  cut.frames.back().resize(1000, 6);
  ApeFixture old = ApeFixture::OldLayout(4, 2048);
  old.headerData = Bytes(12, 0xEE);
  std::vector<NamedStream> streams = {{"new layout, 6 frames", cut.Build()}, {"old layout, 4 frames", old.Build()}};
  for (const SampleFacts& f : AllSamples()) {
    if (auto bytes = ReadSample(f.file)) streams.push_back({f.file, *bytes});
  }
  return streams;
}

TEST(Concurrency, DemuxersAndProbesOnEightThreadsSeeWhatOneThreadSees) {
  const ModuleEntries& module = Entries();
  ASSERT_NE(module.file, nullptr) << "the module could not be loaded";
  const std::vector<NamedStream> streams = Streams();
  std::vector<std::string> expected;
  for (const NamedStream& s : streams) expected.push_back(HostCycle(module, s.bytes));
  ASSERT_NE(expected[0].find("packet"), std::string::npos) << expected[0];

  // Every thread starts at once and counts the transcripts that differ, per
  // stream; the first difference is kept to be shown.
  std::atomic<bool> go{false};
  std::vector<std::vector<int>> differences(kThreads, std::vector<int>(streams.size(), 0));
  std::vector<std::string> firstDifference(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const size_t i = static_cast<size_t>(t + round * (t % 2 == 0 ? 1 : 3)) % streams.size();
        const std::string got = HostCycle(module, streams[i].bytes);
        if (got != expected[i]) {
          if (firstDifference[t].empty()) firstDifference[t] = streams[i].name + ":\n" + got;
          ++differences[t][i];
        }
      }
    });
  }
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  module.resetHost();

  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < streams.size(); ++i) {
      EXPECT_EQ(differences[t][i], 0) << "thread " << t << ", " << streams[i].name << "; expected:\n"
                                      << expected[i] << "first difference: " << firstDifference[t];
    }
  }
}

}  // namespace
