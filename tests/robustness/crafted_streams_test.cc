// Crafted streams, each taken through everything a host does with it: the
// probe, a demuxer, GetMaxPacketSize and every packet to the end. Each row
// states what the host gets: a failure value from both the probe and
// CreateDemuxer, or a stream that opens and whose every packet fits the
// packet size reported (and how many packets it delivers). Nothing of the
// module's memory may be left afterwards, either way.
//
// The parse's own checks (which field, which reason, which access) are the
// parse tests' business; these rows look only at what reaches the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ape/byte_reader.h"
#include "demux/demuxer.h"
#include "probe/probe.h"
#include "support/ape_fixture.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"
#include "support/memory_stream.h"
#include "tests/support/module_test.h"
#include "tests/support/samples.h"

namespace {

enum class Outcome { kRejected, kOpens };

// What a host gets from one stream.
struct Played {
  bool probed = false;
  bool opened = false;
  uint32_t maxPacket = 0;
  uint32_t packets = 0;
  std::string misfit;  // the first packet or read that did not fit |maxPacket|, if any
};

// A packet buffer of the size reported, but never more than the stream could
// fill: a read cannot deliver more bytes than the stream holds, so a larger
// buffer would catch nothing more (and 2 GiB does not fit a 32-bit test).
// Every read is also checked to ask for no more than the reported size.
size_t BufferSize(uint32_t maxPacket, size_t streamSize) {
  const size_t fill = streamSize + kPacketPrefixSize;
  return maxPacket < fill ? maxPacket : fill;
}

Played Play(MemoryStream& stream) {
  Played p;
  stream.ClearLog();
  p.probed = ProbeFileInfo(stream.Block()) != nullptr;

  APEDemuxer* demuxer = CreateDemuxer(stream.Block(), 0, 0, 0);
  p.opened = demuxer != nullptr;
  if (demuxer == nullptr) return p;
  p.maxPacket = GetMaxPacketSize(demuxer);
  // Never empty, so that the buffer's address is not null.
  std::vector<uint8_t> buffer(std::max<size_t>(BufferSize(p.maxPacket, stream.bytes().size()), 1));
  DemuxPacket packet{};
  packet.buffer = buffer.data();
  for (;;) {
    stream.ClearLog();
    const int32_t delivered = ReadPacket(demuxer, &packet, 0);
    for (const MemoryStream::Access& a : stream.log()) {
      if (a.op == MemoryStream::Access::kRead && a.amount + kPacketPrefixSize > p.maxPacket && p.misfit.empty()) {
        p.misfit = "packet " + std::to_string(p.packets) + " reads " + std::to_string(a.amount) + " bytes";
      }
    }
    if (delivered != 1) break;
    if (packet.length > p.maxPacket && p.misfit.empty()) {
      p.misfit = "packet " + std::to_string(p.packets) + " is " + std::to_string(packet.length) + " bytes";
    }
    ++p.packets;
  }
  ReleaseDemuxer(demuxer);
  return p;
}

Played Play(const Bytes& bytes) {
  MemoryStream stream(bytes);
  return Play(stream);
}

using CraftedStreams = ModuleTest;

void ExpectOutcome(const Played& p, Outcome outcome, std::optional<uint32_t> packets, const std::string& what) {
  const bool opens = outcome == Outcome::kOpens;
  EXPECT_EQ(p.probed, opens) << what << ": the probe";
  EXPECT_EQ(p.opened, opens) << what << ": CreateDemuxer";
  EXPECT_EQ(p.misfit, "") << what;
  EXPECT_LE(p.maxPacket, kMaxPacketSize) << what;
  if (opens && packets) {
    EXPECT_EQ(p.packets, *packets) << what << ": packets delivered";
  }
}

// Writes |v| over the four bytes at |offset|.
Bytes With32(Bytes bytes, size_t offset, uint32_t v) {
  StoreU32LE(&bytes[offset], v);
  return bytes;
}

ApeFixture NewStream() { return ApeFixture::NewLayout(3, 40); }

ApeFixture OldStream(uint16_t flags) {
  ApeFixture f = ApeFixture::OldLayout(3, 40);
  f.formatFlags = flags;
  f.headerData = Bytes(12, 0xEE);
  return f;
}

// A new-layout stream of three 40-byte frames whose seek table the row sets.
Bytes NewWithSeekTable(std::function<std::vector<uint32_t>(uint32_t first)> table) {
  ApeFixture f = NewStream();
  f.seekTable = table(f.FirstFramePosition());
  return f.Build();
}

// One frame of 40 bytes behind a seek table of |length| bytes.
Bytes SeekTableOf(uint32_t length, uint32_t frames) {
  ApeFixture f = ApeFixture::NewLayout(frames, 32);
  f.seekTableLength = length;
  const uint32_t first = f.FirstFramePosition();
  std::vector<uint32_t> table;
  for (uint32_t i = 0; i < length / 4; ++i) table.push_back(first + 32 * i);
  f.seekTable = table;
  // The bytes of the table past its last whole entry, so that the frames
  // stand where the declared length puts them.
  f.headerData = Bytes(length % 4, 0xEE);
  f.headerDataLength = 0;
  return f.Build();
}

struct Row {
  const char* name;
  std::function<Bytes()> stream;
  Outcome outcome;
  std::optional<uint32_t> packets;  // for streams that open
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

constexpr uint32_t kDescriptorLengthAt = 8;
constexpr uint32_t kHeaderLengthAt = 12;
constexpr uint32_t kNewFramesAt = 52 + 12;  // total frame count, in a 52-byte descriptor's header

const Row kRows[] = {
    {"WellFormedNewLayout", [] { return NewStream().Build(); }, Outcome::kOpens, 3},
    {"WellFormedOldLayout", [] { return OldStream(0).Build(); }, Outcome::kOpens, 3},

    // The signature is all four bytes of "MAC ", the last one included.
    {"SignatureMACBang",
     [] {
       Bytes b = NewStream().Build();
       b[3] = '!';
       return b;
     },
     Outcome::kRejected, std::nullopt},

    // Offsets that decrease, in the middle of the table and at its end.
    {"OffsetsDecreaseAtFrame1", [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f - 1, f + 80}; }); },
     Outcome::kRejected, std::nullopt},
    {"OffsetsDecreaseAtLastFrame",
     [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 40, f + 39}; }); },
     Outcome::kRejected, std::nullopt},
    {"OffsetsDecreaseOldLayout",
     [] {
       ApeFixture o = OldStream(0);
       const uint32_t f = o.FirstFramePosition();
       o.seekTable = std::vector<uint32_t>{f, f + 40, f + 4};
       return o.Build();
     },
     Outcome::kRejected, std::nullopt},
    // An empty frame is allowed; it is delivered as a bare prefix.
    {"EqualOffsets", [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f, f + 40}; }); },
     Outcome::kOpens, 3},

    // Sizes near 2^31 and 2^32. The largest frame that fits a signed 32-bit
    // packet opens, and the stream ends inside it.
    {"FrameOfLargestPacket",
     [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 0x7FFFFFF4, f + 0x7FFFFFF4}; }); },
     Outcome::kOpens, 0},
    {"FramePacketOf2Pow31",
     [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 0x7FFFFFF8, f + 0x7FFFFFF8}; }); },
     Outcome::kRejected, std::nullopt},
    {"FrameNear2Pow32",
     [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, 0xFFFFFFFC, 0xFFFFFFFF}; }); },
     Outcome::kRejected, std::nullopt},
    {"FinalFrameOf2Pow31Bytes",
     [] {
       ApeFixture o = OldStream(0);
       o.finalFrameBlockCount = 0x20000000;
       return o.Build();
     },
     Outcome::kRejected, std::nullopt},
    // 4 x 2^30 blocks is 2^32 bytes, which must not wrap to an empty frame.
    {"FinalFrameOf2Pow32Bytes",
     [] {
       ApeFixture o = OldStream(0);
       o.finalFrameBlockCount = 0x40000000;
       return o.Build();
     },
     Outcome::kRejected, std::nullopt},
    // The stream ends inside the last frame's block bound: what is there is
    // delivered.
    {"FinalFrameBeyondTheFile",
     [] {
       ApeFixture o = OldStream(0);
       o.finalFrameBlockCount = 0x1FFFFFF0;
       return o.Build();
     },
     Outcome::kOpens, 3},

    // Frame counts at and above the limit, in streams of a few hundred bytes.
    {"FrameCountAtTheLimit",
     [] {
       ApeFixture f = ApeFixture::NewLayout(0, 0);
       f.totalFrames = kMaxTotalFrames;
       f.seekTableLength = 4 * kMaxTotalFrames;
       // The table starts soundly (frames 4 bytes apart); the stream ends in it.
       f.seekTable = std::vector<uint32_t>(16);
       for (uint32_t i = 0; i < 16; ++i) (*f.seekTable)[i] = f.FirstFramePosition() + 4 * i;
       return f.Build();
     },
     Outcome::kRejected, std::nullopt},
    {"FrameCountAboveTheLimit", [] { return With32(NewStream().Build(), kNewFramesAt, kMaxTotalFrames + 1); },
     Outcome::kRejected, std::nullopt},
    {"FrameCountAllOnes", [] { return With32(NewStream().Build(), kNewFramesAt, 0xFFFFFFFF); }, Outcome::kRejected, std::nullopt},
    {"FrameCountSeekTableTooShort", [] { return With32(NewStream().Build(), kNewFramesAt, 4); }, Outcome::kRejected, std::nullopt},
    {"NoFrames", [] { return ApeFixture::NewLayout(0, 0).Build(); }, Outcome::kOpens, 0},

    // The frame data length says the frames run far beyond the file: the
    // last frame is cut where the file ends.
    {"FrameDataLengthFarBeyondTheFile",
     [] {
       ApeFixture f = NewStream();
       f.frameDataLength = 0x7FFFFF00;
       return f.Build();
     },
     Outcome::kOpens, 3},
    {"FrameDataLengthHighWord",
     [] {
       ApeFixture f = NewStream();
       f.frameDataLengthHigh = 0xFFFFFFFF;
       return f.Build();
     },
     Outcome::kOpens, 3},
    // A frame data length near 2^64, with the first frame at offset 0: the
    // last frame's distance to that end, plus the prefix, must not wrap round
    // to a small packet. The block bound stands, and the stream ends in it.
    {"FrameDataLengthNear2Pow64",
     [] {
       ApeFixture f = ApeFixture::NewLayout(1, 40);
       f.descriptorLength = 0;
       f.headerLength = 0;
       f.seekTableLength = 0;
       f.seekTable = std::vector<uint32_t>{};
       f.frameDataLength = 0xFFFFFFFC;
       f.frameDataLengthHigh = 0xFFFFFFFF;
       return f.Build();
     },
     Outcome::kOpens, 1},
    // A frame that starts past the end of the file is never delivered, nor
    // anything after it.
    {"FrameBeyondTheFile",
     [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 40, 0x7FFF0000}; }); },
     Outcome::kOpens, 1},

    // Seek-table lengths of 1, 2 and 3 bytes hold no entry; a single frame
    // needs none. Bytes past the last whole entry are not read.
    {"SeekTableOf1Byte", [] { return SeekTableOf(1, 1); }, Outcome::kOpens, 1},
    {"SeekTableOf2Bytes", [] { return SeekTableOf(2, 1); }, Outcome::kOpens, 1},
    {"SeekTableOf3Bytes", [] { return SeekTableOf(3, 1); }, Outcome::kOpens, 1},
    {"SeekTableOf3BytesForTwoFrames", [] { return SeekTableOf(3, 2); }, Outcome::kRejected, std::nullopt},
    {"SeekTableOf9BytesForTwoFrames", [] { return SeekTableOf(9, 2); }, Outcome::kOpens, 2},
    {"SeekTableOf7BytesForTwoFrames", [] { return SeekTableOf(7, 2); }, Outcome::kRejected, std::nullopt},

    // Descriptor lengths of 0 (the frames are taken to start inside the
    // header, which is harmless) and 0xFFFFFFFF (the header lies past the end).
    {"DescriptorLength0",
     [] {
       ApeFixture f = NewStream();
       f.descriptorLength = 0;
       return f.Build();
     },
     Outcome::kOpens, 3},
    {"DescriptorLengthAllOnes", [] { return With32(NewStream().Build(), kDescriptorLengthAt, 0xFFFFFFFF); },
     Outcome::kRejected, std::nullopt},
    // A header length near 2^32 carries the first frame position round to
    // the start of the stream; the frames are read from there, in bounds.
    {"HugeHeaderLength", [] { return With32(NewStream().Build(), kHeaderLengthAt, 0xFFFFFFF0); }, Outcome::kOpens, 3},
    // Old layout: header data said to run past the end of the file is
    // stepped over, and the seek table behind it is not there.
    {"HugeHeaderDataOldLayout",
     [] {
       ApeFixture o = OldStream(0);
       o.headerDataLength = 0xFFFFFF00;
       return o.Build();
     },
     Outcome::kRejected, std::nullopt},

    // Every old-layout flag set: 8 bits, peak level, seek-table element
    // count, header data not skipped, and every bit no one reads.
    {"EveryOldLayoutFlag", [] { return OldStream(0xFFFF).Build(); }, Outcome::kOpens, 3},
    {"OldLayoutSeekElementCountAllOnes",
     [] {
       ApeFixture o = OldStream(16);
       o.seekTableElements = 0xFFFFFFFF;  // 4 x that wraps to 0xFFFFFFFC bytes
       return o.Build();
     },
     Outcome::kRejected, std::nullopt},
};

class CraftedStream : public CraftedStreams, public ::testing::WithParamInterface<Row> {};

TEST_P(CraftedStream, ReachesTheHostAsStated) {
  const Row& row = GetParam();
  ExpectOutcome(Play(row.stream()), row.outcome, row.packets, row.name);
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedStream, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

// The real files, as they are.
struct SampleRow {
  const char* file;
  Outcome outcome;
  std::optional<uint32_t> packets;
};

void PrintTo(const SampleRow& r, std::ostream* os) { *os << r.file; }

class SampleStream : public CraftedStreams, public ::testing::WithParamInterface<SampleRow> {};

TEST_P(SampleStream, ReachesTheHostAsStated) {
  const SampleRow& row = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, row.file);
  ExpectOutcome(Play(bytes), row.outcome, row.packets, row.file);
}

INSTANTIATE_TEST_SUITE_P(Real, SampleStream,
                         ::testing::Values(SampleRow{"mac-399.ape", Outcome::kOpens, 3},
                                           SampleRow{"single-frame.ape", Outcome::kOpens, 1},
                                           // The frame data was cut off: what is left of the only frame arrives.
                                           SampleRow{"mac-396-header-only.ape", Outcome::kOpens, 1},
                                           SampleRow{"mac-390-header-only.ape", Outcome::kRejected, std::nullopt},
                                           SampleRow{"mac-399-id3v2-in-front.ape", Outcome::kRejected, std::nullopt}),
                         [](const auto& p) { return SampleTestName(p.param.file); });

// Every prefix of a real file's header and seek table: each one shorter than
// the whole is refused by both the probe and the demuxer; the whole opens
// (its frames are not there, so no packet arrives).
struct PrefixRow {
  const char* name;
  const char* file;
  uint32_t headerAndSeekTable;  // bytes of the header and the seek table
  uint32_t from = 0;            // the prefixes of this row: |from| to |to| bytes
  uint32_t to = UINT32_MAX;     // (a long seek table is cut into rows that run side by side)
};

// The first |length| bytes of a file, and no access log: the parse of each
// prefix reads up to the whole seek table again.
struct Prefix {
  const Bytes* bytes;
  uint64_t length;
  uint64_t position = 0;

  static int32_t APE_CALL Read(void* handle, void* buffer, uint32_t size) {
    auto* self = static_cast<Prefix*>(handle);
    const uint64_t available = self->position < self->length ? self->length - self->position : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
    if (n != 0) std::memcpy(buffer, self->bytes->data() + self->position, n);
    self->position += n;
    return static_cast<int32_t>(n);
  }
  static int32_t APE_CALL Seek(void* handle, uint32_t low, int32_t high, int32_t origin) {
    auto* self = static_cast<Prefix*>(handle);
    const uint64_t offset = static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low;
    self->position = (origin == 1 ? self->position : 0) + offset;  // 0 from the start, 1 from here
    return 0;
  }
  HostStream Block() {
    HostStream block{};
    block.handle = this;
    block.read = &Prefix::Read;
    block.seek = &Prefix::Seek;
    return block;
  }
};

void PrintTo(const PrefixRow& r, std::ostream* os) { *os << r.name; }

class EveryPrefix : public CraftedStreams, public ::testing::WithParamInterface<PrefixRow> {};

TEST_P(EveryPrefix, IsRefusedUntilTheSeekTableIsWhole) {
  const PrefixRow& row = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, row.file);
  ASSERT_LE(row.headerAndSeekTable, bytes.size());
  uint32_t wrong = 0;
  const uint32_t last = std::min(row.to, row.headerAndSeekTable);
  for (uint32_t length = row.from; length <= last; ++length) {
    Prefix prefix{&bytes, length};
    const bool probed = ProbeFileInfo(prefix.Block()) != nullptr;
    APEDemuxer* demuxer = CreateDemuxer(prefix.Block(), 0, 0, 0);
    const bool whole = length == row.headerAndSeekTable;
    uint32_t packets = 0;
    if (demuxer != nullptr) {
      std::vector<uint8_t> buffer(GetMaxPacketSize(demuxer));
      DemuxPacket packet{};
      packet.buffer = buffer.data();
      while (ReadPacket(demuxer, &packet, 0) == 1) ++packets;
      ReleaseDemuxer(demuxer);
    }
    if (probed != whole || (demuxer != nullptr) != whole || packets != 0) {
      ADD_FAILURE() << row.file << " cut at " << length << ": probed " << probed << ", opened "
                    << (demuxer != nullptr) << ", packets " << packets;
      if (++wrong == 5) return;
    }
  }
}

// mac-399.ape: a 52-byte descriptor, a 24-byte header and 7,282 seek-table
// entries. Each prefix reads the table up to its end, so the rows that cut it
// grow shorter as their prefixes grow longer.
constexpr uint32_t kMac399 = 52 + 24 + 29128;

INSTANTIATE_TEST_SUITE_P(
    Real, EveryPrefix,
    ::testing::Values(PrefixRow{"mac_399_up_to_14600", "mac-399.ape", kMac399, 0, 14600},
                      PrefixRow{"mac_399_up_to_20650", "mac-399.ape", kMac399, 14601, 20650},
                      PrefixRow{"mac_399_up_to_25290", "mac-399.ape", kMac399, 20651, 25290},
                      PrefixRow{"mac_399_to_the_end", "mac-399.ape", kMac399, 25291},
                      PrefixRow{"single_frame", "single-frame.ape", 52 + 24 + 4},
                      // 40 header bytes, 44 of header data stepped over, a 4-byte seek table
                      PrefixRow{"mac_396_header_only", "mac-396-header-only.ape", 40 + 44 + 4}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
