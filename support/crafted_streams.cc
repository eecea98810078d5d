#include "support/crafted_streams.h"

#include <functional>

#include "ape/stream_header.h"
#include "ape/stream_info.h"

namespace {

// Writes |v| over the four bytes at |offset|.
Bytes With32(Bytes bytes, size_t offset, uint32_t v) {
  PutU32LE(bytes, offset, v);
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

// The total frame count of a stream whose descriptor is 52 bytes long.
constexpr uint32_t kNewFramesAt = kDescriptorBytes + kNewHeaderTotalFramesOffset;

struct Row {
  const char* name;
  std::function<Bytes()> stream;
  CraftedOutcome outcome;
  std::optional<uint32_t> packets;
};

// Built on first use, not at load: a catalogue read while other files'
// statics are made still finds every row.
std::vector<CraftedStreamCase> Build() {
  const Row rows[] = {
      {"WellFormedNewLayout", [] { return NewStream().Build(); }, CraftedOutcome::kOpens, 3},
      {"WellFormedOldLayout", [] { return OldStream(0).Build(); }, CraftedOutcome::kOpens, 3},

      // The signature is all four bytes of "MAC ", the last one included.
      {"SignatureMACBang",
       [] {
         Bytes b = NewStream().Build();
         b[3] = '!';
         return b;
       },
       CraftedOutcome::kRejected, std::nullopt},

      // Offsets that decrease, in the middle of the table and at its end.
      {"OffsetsDecreaseAtFrame1", [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f - 1, f + 80}; }); },
       CraftedOutcome::kRejected, std::nullopt},
      {"OffsetsDecreaseAtLastFrame",
       [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 40, f + 39}; }); },
       CraftedOutcome::kRejected, std::nullopt},
      {"OffsetsDecreaseOldLayout",
       [] {
         ApeFixture o = OldStream(0);
         const uint32_t f = o.FirstFramePosition();
         o.seekTable = std::vector<uint32_t>{f, f + 40, f + 4};
         return o.Build();
       },
       CraftedOutcome::kRejected, std::nullopt},
      // An empty frame is allowed; it is delivered as a bare prefix.
      {"EqualOffsets", [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f, f + 40}; }); },
       CraftedOutcome::kOpens, 3},

      // Sizes near 2^31 and 2^32. The largest frame that fits a signed 32-bit
      // packet opens, and the stream ends inside it.
      {"FrameOfLargestPacket",
       [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 0x7FFFFFF4, f + 0x7FFFFFF4}; }); },
       CraftedOutcome::kOpens, 0},
      {"FramePacketOf2Pow31",
       [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 0x7FFFFFF8, f + 0x7FFFFFF8}; }); },
       CraftedOutcome::kRejected, std::nullopt},
      {"FrameNear2Pow32",
       [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, 0xFFFFFFFC, 0xFFFFFFFF}; }); },
       CraftedOutcome::kRejected, std::nullopt},
      {"FinalFrameOf2Pow31Bytes",
       [] {
         ApeFixture o = OldStream(0);
         o.finalFrameBlockCount = 0x20000000;
         return o.Build();
       },
       CraftedOutcome::kRejected, std::nullopt},
      // 4 x 2^30 blocks is 2^32 bytes, which must not wrap to an empty frame.
      {"FinalFrameOf2Pow32Bytes",
       [] {
         ApeFixture o = OldStream(0);
         o.finalFrameBlockCount = 0x40000000;
         return o.Build();
       },
       CraftedOutcome::kRejected, std::nullopt},
      // The stream ends inside the last frame's block bound: what is there is
      // delivered.
      {"FinalFrameBeyondTheFile",
       [] {
         ApeFixture o = OldStream(0);
         o.finalFrameBlockCount = 0x1FFFFFF0;
         return o.Build();
       },
       CraftedOutcome::kOpens, 3},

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
       CraftedOutcome::kRejected, std::nullopt},
      {"FrameCountAboveTheLimit", [] { return With32(NewStream().Build(), kNewFramesAt, kMaxTotalFrames + 1); },
       CraftedOutcome::kRejected, std::nullopt},
      {"FrameCountAllOnes", [] { return With32(NewStream().Build(), kNewFramesAt, 0xFFFFFFFF); }, CraftedOutcome::kRejected, std::nullopt},
      {"FrameCountSeekTableTooShort", [] { return With32(NewStream().Build(), kNewFramesAt, 4); }, CraftedOutcome::kRejected, std::nullopt},
      {"NoFrames", [] { return ApeFixture::NewLayout(0, 0).Build(); }, CraftedOutcome::kOpens, 0},

      // The frame data length says the frames run far beyond the file: the
      // last frame is cut where the file ends.
      {"FrameDataLengthFarBeyondTheFile",
       [] {
         ApeFixture f = NewStream();
         f.frameDataLength = 0x7FFFFF00;
         return f.Build();
       },
       CraftedOutcome::kOpens, 3},
      {"FrameDataLengthHighWord",
       [] {
         ApeFixture f = NewStream();
         f.frameDataLengthHigh = 0xFFFFFFFF;
         return f.Build();
       },
       CraftedOutcome::kOpens, 3},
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
       CraftedOutcome::kOpens, 1},
      // A frame that starts past the end of the file is never delivered, nor
      // anything after it.
      {"FrameBeyondTheFile",
       [] { return NewWithSeekTable([](uint32_t f) { return std::vector<uint32_t>{f, f + 40, 0x7FFF0000}; }); },
       CraftedOutcome::kOpens, 1},

      // Seek-table lengths of 1, 2 and 3 bytes hold no entry; a single frame
      // needs none. Bytes past the last whole entry are not read.
      {"SeekTableOf1Byte", [] { return SeekTableOf(1, 1); }, CraftedOutcome::kOpens, 1},
      {"SeekTableOf2Bytes", [] { return SeekTableOf(2, 1); }, CraftedOutcome::kOpens, 1},
      {"SeekTableOf3Bytes", [] { return SeekTableOf(3, 1); }, CraftedOutcome::kOpens, 1},
      {"SeekTableOf3BytesForTwoFrames", [] { return SeekTableOf(3, 2); }, CraftedOutcome::kRejected, std::nullopt},
      {"SeekTableOf9BytesForTwoFrames", [] { return SeekTableOf(9, 2); }, CraftedOutcome::kOpens, 2},
      {"SeekTableOf7BytesForTwoFrames", [] { return SeekTableOf(7, 2); }, CraftedOutcome::kRejected, std::nullopt},

      // Descriptor lengths of 0 (the frames are taken to start inside the
      // header, which is harmless) and 0xFFFFFFFF (the header lies past the end).
      {"DescriptorLength0",
       [] {
         ApeFixture f = NewStream();
         f.descriptorLength = 0;
         return f.Build();
       },
       CraftedOutcome::kOpens, 3},
      {"DescriptorLengthAllOnes", [] { return With32(NewStream().Build(), kDescriptorLengthOffset, 0xFFFFFFFF); },
       CraftedOutcome::kRejected, std::nullopt},
      // A header length near 2^32 carries the first frame position round to
      // the start of the stream; the frames are read from there, in bounds.
      {"HugeHeaderLength", [] { return With32(NewStream().Build(), kHeaderLengthOffset, 0xFFFFFFF0); }, CraftedOutcome::kOpens, 3},
      // Old layout: header data said to run past the end of the file is
      // stepped over, and the seek table behind it is not there.
      {"HugeHeaderDataOldLayout",
       [] {
         ApeFixture o = OldStream(0);
         o.headerDataLength = 0xFFFFFF00;
         return o.Build();
       },
       CraftedOutcome::kRejected, std::nullopt},

      // Every old-layout flag set: 8 bits, peak level, seek-table element
      // count, header data not skipped, and every bit no one reads.
      {"EveryOldLayoutFlag", [] { return OldStream(0xFFFF).Build(); }, CraftedOutcome::kOpens, 3},
      {"OldLayoutSeekElementCountAllOnes",
       [] {
         ApeFixture o = OldStream(16);
         o.seekTableElements = 0xFFFFFFFF;  // 4 x that wraps to 0xFFFFFFFC bytes
         return o.Build();
       },
       CraftedOutcome::kRejected, std::nullopt},
  };
  std::vector<CraftedStreamCase> out;
  for (const Row& r : rows) out.push_back({r.name, r.stream(), r.outcome, r.packets});
  return out;
}

}  // namespace

const std::vector<CraftedStreamCase>& CraftedStreamCatalogue() {
  static const std::vector<CraftedStreamCase> catalogue = Build();
  return catalogue;
}
