#include "support/crafted_streams.h"

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <utility>

#include "ape/stream_header.h"
#include "ape/stream_info.h"
#include "tools/demo_stream/demo_stream.h"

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
  std::string name;
  std::function<Bytes()> stream;
  CraftedOutcome outcome;
  std::optional<uint32_t> packets;
};

// A well-formed stream: it opens, a packet a frame.
Row Opens(std::string name, ApeFixture f) {
  const uint32_t frames = static_cast<uint32_t>(f.frames.size());
  return {std::move(name), [f] { return f.Build(); }, CraftedOutcome::kOpens, frames};
}

// Frames whose sizes are not multiples of 4, so that later frames have skips.
ApeFixture Ragged(ApeFixture f) {
  f.frames = {Bytes(61, 1), Bytes(62, 2), Bytes(63, 3), Bytes(64, 4)};
  return f;
}

// An old-layout stream of three 40-byte frames behind 10 bytes of header data.
ApeFixture OldWithFlags(uint16_t flags) {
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

// The streams at the edges of what encoders write: both layouts, frames off
// the 4-byte grid, every old-layout flag, descriptor, header and seek-table
// lengths around the usual ones, the versions at the edges of the window and
// of the layouts, streams with no frame or one, and streams that end early.
std::vector<Row> EdgeRows() {
  std::vector<Row> rows = {
      Opens("NewThreeFrames", ApeFixture::NewLayout(3, 64)),
      Opens("NewRagged", Ragged(ApeFixture{})),
      Opens("OldRagged", Ragged(OldWithFlags(0))),
      Opens("OldRaggedPeakAndSeekElements", Ragged(OldWithFlags(4 | 16))),
  };
  for (uint16_t flags : std::initializer_list<uint16_t>{0, 1, 4, 8, 1 | 8, 16, 4 | 16, 32, 4 | 16 | 32, 0x3F, 0xFFFF}) {
    rows.push_back(Opens("OldFlags" + std::to_string(flags), OldWithFlags(flags)));
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 0);
    f.seekTable = std::vector<uint32_t>{132, 10134, 20001};  // stored off frame 0's 4-byte grid
    f.headerData = Bytes(44, 0xEE);
    f.frameDataLength = 0;
    f.frames = {Bytes(10002, 1), Bytes(9867, 2), Bytes(4004, 3)};
    rows.push_back(Opens("NewOffGrid", f));
  }
  for (uint32_t length : {0u, 40u, 52u, 53u, 60u}) {
    ApeFixture f = ApeFixture::NewLayout(2, 32);
    f.descriptorLength = length;
    rows.push_back(Opens("NewDescriptorLength" + std::to_string(length), f));
  }
  {
    ApeFixture f = ApeFixture::NewLayout(2, 32);
    f.headerLength = 32;
    rows.push_back(Opens("NewHeaderLength32", f));
  }
  for (uint32_t length : {0u, 1u, 2u, 3u, 10u}) {
    ApeFixture f = ApeFixture::NewLayout(1, 32);
    f.seekTableLength = length;
    f.seekTable = std::vector<uint32_t>(length / 4, 0);
    rows.push_back(Opens("OneFrameSeekTableLength" + std::to_string(length), f));
  }
  // The window is 3950 to 3990; below 3980 the fixture writes the old layout.
  const std::pair<int16_t, bool> versions[] = {{3949, false}, {3950, true}, {3979, true},
                                               {3980, true},  {3990, true}, {3991, false}};
  for (const auto& [version, taken] : versions) {
    ApeFixture f = ApeFixture::NewLayout(2, 16);
    f.version = version;
    Row row = Opens("VersionEdge" + std::to_string(version), f);
    if (!taken) row = {row.name, row.stream, CraftedOutcome::kRejected, std::nullopt};
    rows.push_back(row);
  }
  rows.push_back(Opens("OldNoFrames", ApeFixture::OldLayout(0, 0)));
  rows.push_back(Opens("NewOneFrame", ApeFixture::NewLayout(1, 100)));
  rows.push_back(Opens("OldOneFrame", ApeFixture::OldLayout(1, 100)));
  {
    ApeFixture f = ApeFixture::OldLayout(0, 0);
    f.totalFrames = kMaxTotalFrames;
    f.seekTable = SoundStart(f);
    rows.push_back({"OldFrameCountAtTheLimit", [f] { return f.Build(); }, CraftedOutcome::kRejected, std::nullopt});
  }
  {
    // The new layout sizes its last frame by the frame data, not its blocks.
    ApeFixture f = ApeFixture::NewLayout(3, 16);
    f.finalFrameBlockCount = 0x1FFFFFFD;
    rows.push_back(Opens("NewFinalFrameOfMostBlocks", f));
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 40);
    f.frames.back().resize(20);  // the stream ends inside its last frame
    f.frameDataLength = 0;
    rows.push_back(Opens("NewEndsInItsLastFrame", f));
    ApeFixture o = ApeFixture::OldLayout(3, 40);
    o.frames.back().resize(20);
    rows.push_back(Opens("OldEndsInItsLastFrame", o));
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 16);
    f.headerDataLength = 0xFFFFFFF0;
    rows.push_back(Opens("NewHugeHeaderData", f));
  }
  {
    ApeFixture f = ApeFixture::NewLayout(3, 16);
    f.blocksPerFrame = 0xFFFFFFFF;
    rows.push_back(Opens("NewBlocksPerFrameAllOnes", f));
    f.blocksPerFrame = 0;
    rows.push_back(Opens("NewBlocksPerFrame0", f));
  }
  return rows;
}

// The streams the tool's tests run it on that the module turns down: versions
// outside the window, too many frames, a seek table too short, offsets that
// decrease, and a frame of nearly 2 GiB in a file of a few hundred bytes.
std::vector<Row> ToolRows() {
  auto version = [](int16_t v, ApeFixture f) {
    f.version = v;
    return [f] { return f.Build(); };
  };
  ApeFixture many = ApeFixture::NewLayout(2, 100);
  many.totalFrames = kMaxTotalFrames + 1;
  ApeFixture shortTable = DemoStreamFixture();
  const std::vector<uint32_t> all = shortTable.FrameOffsets();
  shortTable.seekTable = std::vector<uint32_t>(all.begin(), all.begin() + 3);
  ApeFixture decreasing = DemoStreamFixture();
  std::vector<uint32_t> offsets = decreasing.FrameOffsets();
  offsets[4] = offsets[2] - 1;  // frame 4 before frame 3
  offsets[7] = 200;             // frame 7 before frame 6
  decreasing.seekTable = offsets;
  // A host that sized its buffer by GetMaxPacketSize alone would need all of
  // it for a file of a few hundred bytes; the stream ends inside frame 0, so
  // no packet arrives.
  ApeFixture huge = ApeFixture::NewLayout(3, 100);
  std::vector<uint32_t> far = huge.FrameOffsets();
  far[1] = 0x7FFFFF00;
  far[2] = 0x7FFFFF10;
  huge.seekTable = far;
  return {
      {"Version3900", version(3900, ApeFixture::OldLayout(2, 100)), CraftedOutcome::kRejected, std::nullopt},
      {"Version3920", version(3920, ApeFixture::OldLayout(2, 100)), CraftedOutcome::kRejected, std::nullopt},
      {"Version3991", version(3991, ApeFixture::NewLayout(2, 100)), CraftedOutcome::kRejected, std::nullopt},
      {"TooManyFrames", [many] { return many.Build(); }, CraftedOutcome::kRejected, std::nullopt},
      {"SeekTableShorterThanFrames", [shortTable] { return shortTable.Build(); }, CraftedOutcome::kRejected,
       std::nullopt},
      {"OffsetsDecreaseTwice", [decreasing] { return decreasing.Build(); }, CraftedOutcome::kRejected, std::nullopt},
      {"FrameOfNearly2GiB", [huge] { return huge.Build(); }, CraftedOutcome::kOpens, 0},
  };
}

// The malformations: fields set to what no encoder writes, and the
// well-formed streams they are cut from.
std::vector<Row> MalformationRows() {
  return {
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
}

// Built on first use, not at load: a catalogue read while other files'
// statics are made still finds every row.
std::vector<CraftedStreamCase> Build() {
  std::vector<CraftedStreamCase> out;
  for (const auto& rows : {MalformationRows(), EdgeRows(), ToolRows()}) {
    for (const Row& r : rows) out.push_back({r.name, r.stream(), r.outcome, r.packets});
  }
  return out;
}

}  // namespace

const std::vector<CraftedStreamCase>& CraftedStreamCatalogue() {
  static const std::vector<CraftedStreamCase> catalogue = Build();
  return catalogue;
}

const CraftedStreamCase& CraftedStream(const std::string& name) {
  for (const CraftedStreamCase& c : CraftedStreamCatalogue()) {
    if (c.name == name) return c;
  }
  std::abort();  // a caller names an entry the catalogue does not have
}
