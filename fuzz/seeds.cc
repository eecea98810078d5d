#include "fuzz/seeds.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "ape/stream_info.h"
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

// Frames whose sizes are not multiples of 4, so that later frames have skips.
ApeFixture Ragged(ApeFixture f) {
  f.frames = {Bytes(61, 1), Bytes(62, 2), Bytes(63, 3), Bytes(64, 4)};
  return f;
}

ApeFixture Old(uint16_t flags) {
  ApeFixture f = ApeFixture::OldLayout(3, 40);
  f.formatFlags = flags;
  f.headerData = Bytes(10, 0xEE);
  return f;
}

// The first entries of a seek table whose frames lie 4 bytes apart from the
// first frame position the fixture declares: only the stream's end is wrong.
std::vector<uint32_t> SoundStart(const ApeFixture& f) {
  std::vector<uint32_t> table;
  for (uint32_t i = 0; i < 4; ++i) table.push_back(f.FirstFramePosition() + 4 * i);
  return table;
}

struct Stream {
  const char* name;
  ApeFixture fixture;
};

std::vector<Stream> Streams() {
  std::vector<Stream> s;
  s.push_back({"new-3-frames", ApeFixture::NewLayout(3, 64)});
  s.push_back({"new-ragged", Ragged(ApeFixture{})});
  s.push_back({"old-ragged", Ragged(Old(0))});
  for (uint16_t flags : std::initializer_list<uint16_t>{0, 1, 4, 8, 1 | 8, 16, 4 | 16, 32, 4 | 16 | 32, 0x3F, 0xFFFF}) {
    s.push_back({nullptr, Old(flags)});
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 0);
    f.seekTable = std::vector<uint32_t>{132, 10134, 20001};  // stored off frame 0's 4-byte grid
    f.headerData = Bytes(44, 0xEE);
    f.frameDataLength = 0;
    f.frames = {Bytes(10002, 1), Bytes(9867, 2), Bytes(4004, 3)};
    s.push_back({"new-off-grid", f});
  }
  for (uint32_t length : {0u, 40u, 52u, 53u, 60u}) {
    ApeFixture f = ApeFixture::NewLayout(2, 32);
    f.descriptorLength = length;
    s.push_back({nullptr, f});
  }
  {
    ApeFixture f = ApeFixture::NewLayout(2, 32);
    f.headerLength = 32;
    s.push_back({"new-header-length-32", f});
  }
  for (uint32_t length : {0u, 1u, 2u, 3u, 10u}) {
    ApeFixture f = ApeFixture::NewLayout(1, 32);
    f.seekTableLength = length;
    f.seekTable = std::vector<uint32_t>(length / 4, 0);
    s.push_back({nullptr, f});
  }
  for (int16_t version : std::initializer_list<int16_t>{3949, 3950, 3979, 3980, 3990, 3991}) {
    ApeFixture f = ApeFixture::NewLayout(2, 16);
    f.version = version;
    s.push_back({nullptr, f});
  }
  s.push_back({"new-no-frames", ApeFixture::NewLayout(0, 0)});
  s.push_back({"old-no-frames", ApeFixture::OldLayout(0, 0)});
  s.push_back({"new-1-frame", ApeFixture::NewLayout(1, 100)});
  s.push_back({"old-1-frame", ApeFixture::OldLayout(1, 100)});
  {
    ApeFixture f = ApeFixture::OldLayout(0, 0);
    f.totalFrames = kMaxTotalFrames;
    f.seekTable = SoundStart(f);
    s.push_back({"old-frame-limit", f});
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 16);
    f.finalFrameBlockCount = 0x1FFFFFFD;
    s.push_back({"new-final-frame-largest", f});
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 40);
    f.frames.back().resize(20);  // the stream ends inside its last frame
    f.frameDataLength = 0;
    s.push_back({"new-ends-in-last-frame", f});
    ApeFixture o = ApeFixture::OldLayout(3, 40);
    o.frames.back().resize(20);
    s.push_back({"old-ends-in-last-frame", o});
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 16);
    f.headerDataLength = 0xFFFFFFF0;
    s.push_back({"new-huge-header-data", f});
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 16);
    f.blocksPerFrame = 0xFFFFFFFF;
    s.push_back({"new-blocks-per-frame-max", f});
    f.blocksPerFrame = 0;
    s.push_back({"new-blocks-per-frame-0", f});
  }
  return s;
}

std::string NameOf(const Stream& s, size_t index) {
  if (s.name != nullptr) return s.name;
  const ApeFixture& f = s.fixture;
  return "stream-" + std::to_string(index) + "-v" + std::to_string(f.version) + "-flags" +
         std::to_string(f.formatFlags) + "-desc" + std::to_string(f.descriptorLength);
}

}  // namespace

std::vector<Seed> MakeSeeds() {
  std::vector<Seed> seeds;
  const std::vector<Stream> streams = Streams();
  for (size_t i = 0; i < streams.size(); ++i) {
    seeds.push_back({NameOf(streams[i], i), EncodeFuzzInput(DefaultChoices(), streams[i].fixture.Build())});
  }
  // The crafted malformations, each as the crafted-stream suite plays it.
  for (const CraftedStreamCase& c : CraftedStreamCatalogue()) {
    seeds.push_back({"crafted-" + c.name, EncodeFuzzInput(DefaultChoices(), c.bytes)});
  }

  // One well-formed stream of each layout under every kind of host fault.
  const std::pair<const char*, ApeFixture> hosts[] = {{"new", Ragged(ApeFixture{})}, {"old", Ragged(Old(4 | 16))}};
  for (const auto& [layout, fixture] : hosts) {
    const Bytes stream = fixture.Build();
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
