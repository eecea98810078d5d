#include "fuzz/seeds.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "fuzz/fuzz_input.h"
#include "support/crafted_streams.h"
#include "support/host_library_stub.h"

namespace {

// The host of the seeds: no faults, the extra data asked for before the first
// packet, and two seeks (into frame 1, then back to the start) with a few
// packets after each.
FuzzChoices DefaultChoices() {
  FuzzChoices c;
  c.packetsAfterSeek = 4;
  c.seekTargets[0] = 16000001;  // just past frame 1's start at 73728 blocks per frame
  c.seekTargets[1] = 0;
  return c;
}

}  // namespace

std::vector<Seed> MakeSeeds() {
  std::vector<Seed> seeds;
  // The crafted streams, each as the crafted-stream suite plays it.
  for (const CraftedStreamCase& c : CraftedStreamCatalogue()) {
    seeds.push_back({"crafted-" + c.name, EncodeFuzzInput(DefaultChoices(), c.bytes)});
  }

  // One well-formed stream of each layout under every kind of host fault.
  const std::pair<const char*, const char*> hosts[] = {{"new", "NewRagged"}, {"old", "OldRaggedPeakAndSeekElements"}};
  for (const auto& [layout, entry] : hosts) {
    const Bytes& stream = CraftedStream(entry).bytes;
    const std::string base = std::string("faults-") + layout;
    auto add = [&](const std::string& what, FuzzChoices c) { seeds.push_back({base + "-" + what, EncodeFuzzInput(c, stream)}); };
    const uint8_t masks[] = {kFailMFICreate,     kFailMallocExtraData, kFailKXMalloc, kFailMallocExtraData | kFailKXMalloc,
                             kLeaveProgramEmpty, kLeaveStreamEmpty,    kChoiceNoRecord};
    for (uint8_t mask : masks) {
      FuzzChoices c = DefaultChoices();
      c.hostFailures = mask;
      c.packetsBeforeExtraData = 2;  // the re-parse after some packets
      add("host-" + std::to_string(mask), c);
    }
    for (uint8_t k = 1; k <= 10; ++k) {
      FuzzChoices c = DefaultChoices();
      c.failAllocation = k;
      c.hostFailures = kFailMallocExtraData;
      add("allocation-" + std::to_string(k), c);
    }
    for (uint8_t k : std::initializer_list<uint8_t>{1, 2, 3, 5, 8, 12}) {
      for (int8_t deliver : std::initializer_list<int8_t>{-1, 0, 3}) {
        FuzzChoices c = DefaultChoices();
        c.faultRead = k;
        c.faultDeliver = deliver;
        add("read-" + std::to_string(k) + "-" + std::to_string(deliver + 1), c);
      }
    }
    for (uint16_t end : std::initializer_list<uint16_t>{1, 40, 100, 140, 200}) {
      FuzzChoices c = DefaultChoices();
      c.endAt = end;
      add("end-" + std::to_string(end), c);
    }
    const int64_t targets[][2] = {{-1, INT64_MIN}, {16000000, 32000000}, {INT64_MAX, 1}, {64000001, 128000000}};
    for (size_t t = 0; t < std::size(targets); ++t) {
      FuzzChoices c = DefaultChoices();
      c.seekTargets[0] = targets[t][0];
      c.seekTargets[1] = targets[t][1];
      c.packetsAfterSeek = 255;
      add("seek-" + std::to_string(t), c);
    }
  }

  // Seeks derived from the frame table, of every kind, on one frame and on
  // many: below 0, on a boundary (the first, one inside, the last), a tick
  // either side of one, past the last frame, inside a frame.
  const std::pair<const char*, ApeFixture> tables[] = {{"one-frame", ApeFixture::NewLayout(1, 40)},
                                                       {"many-frames", ApeFixture::NewLayout(40, 16)},
                                                       {"old-many-frames", ApeFixture::OldLayout(12, 16)}};
  const std::pair<SeekKind, uint64_t> kinds[][2] = {
      {{SeekKind::kBelowZero, 0}, {SeekKind::kBelowZero, 123456789}},
      {{SeekKind::kOnBoundary, 0}, {SeekKind::kOnBoundary, 1}},
      {{SeekKind::kOnBoundary, 7}, {SeekKind::kOnBoundary, 39}},
      {{SeekKind::kBesideBoundary, 2}, {SeekKind::kBesideBoundary, 3}},
      {{SeekKind::kBesideBoundary, 14}, {SeekKind::kBesideBoundary, 79}},
      {{SeekKind::kPastLast, 0}, {SeekKind::kPastLast, 1}},
      {{SeekKind::kInsideFrame, 0}, {SeekKind::kInsideFrame, 5}},
  };
  for (const auto& [name, fixture] : tables) {
    const Bytes stream = fixture.Build();
    for (size_t k = 0; k < std::size(kinds); ++k) {
      FuzzChoices c = DefaultChoices();
      c.packetsAfterSeek = 2;
      c.seekTargets[0] = DerivedSeekTarget(kinds[k][0].first, kinds[k][0].second);
      c.seekTargets[1] = DerivedSeekTarget(kinds[k][1].first, kinds[k][1].second);
      seeds.push_back({std::string("seek-kinds-") + name + "-" + std::to_string(k), EncodeFuzzInput(c, stream)});
    }
  }
  // The choice alone on 6 frames of 2^62 + 1 ticks: frame 2 wraps below 0,
  // and a target of 5 is scanned for.
  FuzzChoices wrap = DefaultChoices();
  wrap.packetsAfterSeek = 5;
  wrap.seekTargets[0] = 5;
  wrap.seekTargets[1] = (int64_t{1} << 62) + 1;
  seeds.push_back({"seek-wrapping-table", EncodeFuzzInput(wrap, ApeFixture::NewLayout(3, 16).Build())});
  return seeds;
}

std::vector<Seed> SampleSeeds(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<Seed> seeds;
  std::error_code error;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(folder), error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".ape") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    seeds.push_back({"sample-" + file.stem().string(), EncodeFuzzInput(DefaultChoices(), bytes)});
  }
  return seeds;
}
