#include "ape/parse.h"

#include "ape/byte_reader.h"
#include "ape/frame_entries.h"
#include "ape/stream_header.h"
#include "host/module_memory.h"

namespace {

const uint8_t kSignature[kSignatureBytes] = {0x4D, 0x41, 0x43, 0x20};  // "MAC "

// A check that only a broken stream or a failing host fails. Said so, the
// compiler keeps the seek-table loop one straight run from read to read with
// the failures out of line; left to itself it may jump out and back for
// every frame, which measured up to a sixth of the opening's time (see
// docs/performance.md, "Where the opening's time goes").
#if defined(__GNUC__)
#define APE_RARELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#else
#define APE_RARELY(condition) (condition)
#endif

// The stream as the parse sees it: the host's block and the offset the parse
// believes it is at, which only serves to say where a failure happened.
class ParseInput {
 public:
  ParseInput(const HostStream& stream, ParseReport* report) : stream_(stream), report_(report) {}

  void Rewind() {
    stream_.seek(stream_.handle, 0, 0, SeekFromStart);
    at_ = 0;
  }

  void SkipForward(uint32_t n) {
    stream_.seek(stream_.handle, n, 0, SeekFromCurrent);
    at_ += n;
  }

  // Reads exactly |n| bytes; a host that delivers fewer (or more) fails the
  // parse with |whenShort|, so bytes that were not delivered are never used.
  [[nodiscard]] bool Read(uint8_t* out, uint32_t n, ParseFailure whenShort) {
    const int32_t got = stream_.read(stream_.handle, out, n);
    if (APE_RARELY(got < 0 || static_cast<uint32_t>(got) != n)) return Fail(whenShort);
    at_ += n;
    return true;
  }

  // One field, little-endian, into |out|, which is written only when the
  // read succeeds; a read that fails records |whenShort| as Read does.
  [[nodiscard]] bool ReadU32(uint32_t* out, ParseFailure whenShort) {
    uint8_t b[4];
    if (!Read(b, 4, whenShort)) return false;
    ByteReader r(b, 4);
    *out = r.U32();
    return true;
  }

  [[nodiscard]] bool ReadS16(int16_t* out, ParseFailure whenShort) {
    uint8_t b[2];
    if (!Read(b, 2, whenShort)) return false;
    ByteReader r(b, 2);
    *out = r.S16();
    return true;
  }

  // Reads up to |n| bytes and returns how many came, without moving the
  // offset a failure is told at (MovedTo does): a host that delivers more
  // than asked delivered nothing that can be used.
  [[nodiscard]] uint32_t ReadSome(uint8_t* out, uint32_t n) {
    const int32_t got = stream_.read(stream_.handle, out, n);
    return got < 0 || static_cast<uint32_t>(got) > n ? 0 : static_cast<uint32_t>(got);
  }

  uint64_t at() const { return at_; }
  void MovedTo(uint64_t at) { at_ = at; }

  bool Fail(ParseFailure failure, uint32_t frame = 0) {
    if (report_ != nullptr) {
      report_->failure = failure;
      report_->offset = at_;
      report_->frame = frame;
    }
    return false;
  }

 private:
  const HostStream& stream_;
  ParseReport* report_;
  uint64_t at_ = 0;
};

// The signature and the version, whatever the version.
bool ReadSignatureAndVersion(ParseInput& in, APEStreamInfo* info) {
  uint8_t b[kSignatureBytes];
  if (!in.Read(b, kSignatureBytes, ParseFailure::kHeaderEndsEarly)) return false;
  for (uint32_t i = 0; i < kSignatureBytes; ++i) {
    if (b[i] != kSignature[i]) return in.Fail(ParseFailure::kBadSignature);
  }
  return in.ReadS16(&info->version, ParseFailure::kHeaderEndsEarly);
}

// Versions 3980 on: the descriptor, then a 24-byte header. The header length
// is recorded but not used for positioning: the seek table follows the 24
// header bytes directly.
bool ReadNewLayout(ParseInput& in, APEStreamInfo* info) {
  constexpr uint32_t kPadding = kDescriptorPaddingBytes;
  uint8_t b[kPadding + kDescriptorLengthsBytes];
  static_assert(sizeof b >= kNewHeaderBytes, "one buffer for both reads");
  if (!in.Read(b, kPadding + kDescriptorLengthsBytes, ParseFailure::kHeaderEndsEarly)) return false;
  ByteReader d(b, kPadding + kDescriptorLengthsBytes);
  d.Skip(kPadding);
  DecodeDescriptorLengths(d, info);

  if (!in.Read(info->md5, kDescriptorMd5Bytes, ParseFailure::kHeaderEndsEarly)) return false;
  if (info->descriptorLength > kDescriptorBytes) in.SkipForward(info->descriptorLength - kDescriptorBytes);

  if (!in.Read(b, kNewHeaderBytes, ParseFailure::kHeaderEndsEarly)) return false;
  ByteReader h(b, kNewHeaderBytes);
  DecodeNewHeader(h, info);
  return d.ok() && h.ok();
}

// Versions before 3980: the fixed fields of the one header.
bool ReadOldHeader(ParseInput& in, APEStreamInfo* info) {
  uint8_t b[kOldHeaderFieldsBytes];
  if (!in.Read(b, kOldHeaderFieldsBytes, ParseFailure::kHeaderEndsEarly)) return false;
  ByteReader h(b, kOldHeaderFieldsBytes);
  DecodeOldHeader(h, info);
  return h.ok();
}

// The header of the layout the version selects, up to the old layout's
// optional fields.
bool ReadHeader(ParseInput& in, APEStreamInfo* info) {
  return info->version >= kFirstNewLayoutVersion ? ReadNewLayout(in, info) : ReadOldHeader(in, info);
}

// The old layout's optional fields, which the format flags announce; the
// frame data length and the checksum are not in this layout.
bool ReadOldOptionalFields(ParseInput& in, APEStreamInfo* info) {
  const uint16_t flags = info->formatFlags;
  if (flags & kFlagPeakLevel) {
    in.SkipForward(4);
    info->headerLength += 4;
  }
  if (flags & kFlagSeekElements) {
    uint32_t elements;
    if (!in.ReadU32(&elements, ParseFailure::kHeaderEndsEarly)) return false;
    info->headerLength += 4;
    info->seekTableLength = 4 * elements;  // 32-bit arithmetic, as stored streams expect
  } else {
    info->seekTableLength = 4 * info->totalFrames;
  }

  info->bitsPerSample = (flags & kFlag8Bit) ? 8 : (flags & kFlag24Bit) ? 24 : 16;
  info->blocksPerFrame = kOldLayoutBlocksPerFrame;

  // With flag 32 the header data is not stepped over, yet it still counts in
  // the first frame position.
  if (!(flags & kFlagNoHeaderDataSkip)) in.SkipForward(info->headerDataLength);
  return true;
}

// Fills the frame table entry by entry, as the seek table arrives, from the
// frames APEFrameEntries makes, each checked as it is made. A table that
// fails a check is never used.
class FrameTableBuilder {
 public:
  explicit FrameTableBuilder(APEStreamInfo* info) : info_(info), frames_(*info) {}

  // The frame being built ends where the next one, stored at |next|, begins.
  bool Next(ParseInput& in, uint32_t next) {
    if (APE_RARELY(!frames_.Next(next, &info_->frames[frames_.index()]))) return Failed(in);
    return true;
  }

  bool Last(ParseInput& in) {
    if (info_->totalFrames == 0) return true;
    return frames_.Last(&info_->frames[frames_.index()]) || Failed(in);
  }

 private:
  bool Failed(ParseInput& in) { return in.Fail(frames_.failure(), frames_.failedFrame()); }

  APEStreamInfo* info_;
  APEFrameEntries frames_;
};

// Reads the seek table, one 4-byte read per entry wherever the header left
// the stream (bytes past 4 x entries are not read), and builds each frame as
// soon as the offset that ends it has arrived: one pass over both tables.
bool ReadTables(ParseInput& in, APEStreamInfo* info) {
  FrameTableBuilder frames(info);
  if (info->seekTableLength != 0) {
    const uint32_t entries = SeekTableEntryCount(*info);
    const uint32_t n = info->totalFrames;
    info->seekTable = static_cast<uint32_t*>(ModuleAllocate(entries, sizeof(uint32_t)));
    if (info->seekTable == nullptr) return in.Fail(ParseFailure::kOutOfMemory);
    uint32_t* const table = info->seekTable;
    // Reads entry i into the table; false when the read came back short.
    auto readEntry = [&in, table](uint32_t i) { return in.ReadU32(&table[i], ParseFailure::kSeekTableEndsEarly); };
    // Entry 0 is never used, entries 1 to n - 1 each end a frame, and entries
    // from the frame count on end none: three loops, so that the loop that
    // builds frames asks nothing about the entry's place.
    const uint32_t frameEntriesEnd = entries < n ? entries : n;
    uint32_t i = 0;
    if (entries != 0 && !readEntry(i++)) return false;
    for (; i < frameEntriesEnd; ++i) {
      if (!readEntry(i) || !frames.Next(in, table[i])) return false;
    }
    for (; i < entries; ++i) {
      if (!readEntry(i)) return false;
    }
  }
  return frames.Last(in);
}

// The walk's reading of the seek table: the entries of ReadTables, read a
// chunk at a time into the caller's buffer and handed on as frames, never
// held. Every failure is the one ReadTables meets, at the same offset: the
// offset is set to where ReadTables would stand when it found it.
bool WalkTables(ParseInput& in, const APEStreamInfo& info, const APEFrameWalk& walk) {
  APEFrameEntries frames(info);
  APEFrameEntry e;
  const uint64_t start = in.at();
  const uint32_t entries = info.seekTableLength != 0 ? SeekTableEntryCount(info) : 0;
  const uint32_t n = info.totalFrames;
  const uint32_t frameEntriesEnd = entries < n ? entries : n;
  const uint32_t perChunk = walk.chunkBytes / 4;
  if (entries != 0 && perChunk == 0) return in.Fail(ParseFailure::kOutOfMemory);
  for (uint32_t i = 0; i < entries;) {
    const uint32_t want = entries - i < perChunk ? entries - i : perChunk;
    const uint32_t whole = in.ReadSome(walk.chunk, 4 * want) / 4;
    ByteReader r(walk.chunk, 4 * whole);
    for (uint32_t k = 0; k < whole; ++k) {
      const uint32_t entry = i + k;
      const uint32_t stored = r.U32();
      if (entry == 0 || entry >= frameEntriesEnd) continue;
      if (APE_RARELY(!frames.Next(stored, &e))) {
        in.MovedTo(start + 4 * (uint64_t{entry} + 1));
        return in.Fail(frames.failure(), frames.failedFrame());
      }
      if (!walk.frame(walk.context, frames.index() - 1, e)) return false;
    }
    i += whole;
    in.MovedTo(start + 4 * uint64_t{i});
    if (whole < want) return in.Fail(ParseFailure::kSeekTableEndsEarly);
  }
  if (n == 0) return true;
  if (!frames.Last(&e)) return in.Fail(frames.failure(), frames.failedFrame());
  return walk.frame(walk.context, frames.index() - 1, e);
}

bool WriteExtraData(ParseInput& in, const APEStreamInfo& info, ExtraDataRecord* record) {
  auto* bytes = static_cast<uint8_t*>(KXMalloc(6));
  if (bytes == nullptr) return in.Fail(ParseFailure::kNoExtraDataBuffer);
  StoreU16LE(bytes, static_cast<uint16_t>(info.version));
  StoreU16LE(bytes + 2, info.compressionLevel);
  StoreU16LE(bytes + 4, info.formatFlags);
  record->length = 6;
  record->data = bytes;
  return true;
}

// Everything before the tables: the signature, the version, the header of
// its layout, and the frame count against what a stream may hold and the
// seek table it has.
bool ReadFront(ParseInput& in, APEStreamInfo* info) {
  info->leadingByteCount = 0;
  in.Rewind();
  if (!ReadSignatureAndVersion(in, info)) return false;
  if (info->version < kMinVersion || info->version > kMaxVersion) return in.Fail(ParseFailure::kBadVersion);
  if (!ReadHeader(in, info)) return false;
  if (info->version < kFirstNewLayoutVersion && !ReadOldOptionalFields(in, info)) return false;

  const uint32_t n = info->totalFrames;
  if (n > kMaxTotalFrames) return in.Fail(ParseFailure::kTooManyFrames);
  // Every frame after the first takes its offset from the seek table; one that
  // is too short is rejected before either table is allocated.
  if (n >= 2 && SeekTableEntryCount(*info) < n) return in.Fail(ParseFailure::kSeekTableTooShort);
  return true;
}

// Where the frames start and how many blocks they hold, from the header.
void SetFramePositions(APEStreamInfo* info) {
  const uint32_t n = info->totalFrames;
  info->currentFrame = 0;
  info->firstFramePosition = info->leadingByteCount + info->descriptorLength + info->headerLength +
                             info->seekTableLength + info->headerDataLength;
  info->totalBlockCount =
      n <= 1 ? info->finalFrameBlockCount : (n - 1) * info->blocksPerFrame + info->finalFrameBlockCount;
}

bool Parse(const HostStream& stream, APEStreamInfo* info, ExtraDataRecord* extraData, ParseReport* report) {
  ParseInput in(stream, report);
  info->leadingByteCount = 0;
  if (stream.handle == nullptr) return in.Fail(ParseFailure::kNoHandle);
  if (!ReadFront(in, info)) return false;

  // Allocated at its final size and filled only as the seek table arrives, so
  // a stream that claims many frames but ends early commits next to nothing.
  info->frames = static_cast<APEFrameEntry*>(ModuleAllocate(info->totalFrames, sizeof(APEFrameEntry)));
  if (info->frames == nullptr) return in.Fail(ParseFailure::kOutOfMemory);
  SetFramePositions(info);

  if (!ReadTables(in, info)) return false;
  if (extraData != nullptr && !WriteExtraData(in, *info, extraData)) return false;
  return true;
}

}  // namespace

int32_t ParseAPEStreamReporting(HostStream stream, APEStreamInfo* info, ExtraDataRecord* extraData,
                                ParseReport* report) {
  if (report != nullptr) *report = ParseReport{};
  return Parse(stream, info, extraData, report) ? 1 : -1;
}

int32_t ReadAPEHeaderFields(HostStream stream, APEStreamInfo* info, ParseReport* report) {
  if (report != nullptr) *report = ParseReport{};
  ParseInput in(stream, report);
  if (stream.handle == nullptr) {
    in.Fail(ParseFailure::kNoHandle);
    return -1;
  }
  in.Rewind();
  return ReadSignatureAndVersion(in, info) && ReadHeader(in, info) ? 1 : -1;
}

int32_t ParseAPEStream(HostStream stream, APEStreamInfo* info, ExtraDataRecord* extraData) {
  return ParseAPEStreamReporting(stream, info, extraData, nullptr);
}

int32_t WalkAPEStream(HostStream stream, APEStreamInfo* info, ParseReport* report, const APEFrameWalk& walk) {
  ParseReport own;
  if (report == nullptr) report = &own;
  *report = ParseReport{};
  ParseInput in(stream, report);
  info->leadingByteCount = 0;
  if (stream.handle == nullptr) {
    in.Fail(ParseFailure::kNoHandle);
    return -1;
  }
  if (!ReadFront(in, info)) return -1;
  SetFramePositions(info);
  if (WalkTables(in, *info, walk)) return 1;
  return report->failure != ParseFailure::kNone ? -1 : 0;
}
