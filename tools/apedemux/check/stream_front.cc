/*
 * Decodes the front of a stream straight from the file and judges whether its figures could belong
 * to a stream of a given size. ReadStreamFront picks the layout by the version and fills a
 * StreamFront without weighing the values, so they prove nothing until FitsTheFile accepts them.
 * LeadingZeroBytes stands apart and needs no front.
 */
#include "tools/apedemux/check/stream_front.h"

#include <algorithm>

#include "ape/byte_reader.h"
#include "ape/stream_header.h"

namespace {

// The versions a stream front may carry to be taken for one.
constexpr uint16_t kFrontVersionMin = 3000;
constexpr uint16_t kFrontVersionMax = 9999;
// A descriptor longer than this is none an encoder writes.
constexpr uint32_t kDescriptorLengthMax = 4096;

// The old layout's optional fields after the fixed header: a peak level and
// a seek-table element count, when the flags announce them.
bool ReadOldOptionalFields(FileStream& file, uint64_t at, APEStreamInfo* s) {
  // The peak level is stepped over, not read, so that the element count is found behind it. With
  // both flags set the header grows by 8 bytes, and a count of 100 makes a table of 400.
  if ((s->formatFlags & kFlagPeakLevel) != 0) {
    at += 4;
    s->headerLength += 4;
  }
  s->seekTableLength = 4 * s->totalFrames;
  if ((s->formatFlags & kFlagSeekElements) != 0) {
    uint8_t b[4];
    if (file.ReadAt(at, b, 4) != 4) return false;
    s->headerLength += 4;
    s->seekTableLength = 4 * LoadU32LE(b);
  }
  s->bitsPerSample = (s->formatFlags & kFlag8Bit) ? 8 : (s->formatFlags & kFlag24Bit) ? 24 : 16;
  s->blocksPerFrame = kOldLayoutBlocksPerFrame;
  return true;
}

}  // namespace

std::optional<StreamFront> ReadStreamFront(FileStream& file, uint64_t base) {
  uint8_t b[kDescriptorBytes];
  if (file.ReadAt(base, b, kVersionOffset + kVersionBytes) != kVersionOffset + kVersionBytes) return std::nullopt;
  StreamFront front;
  front.signature = LoadU32LE(b);
  ByteReader v(b + kVersionOffset, kVersionBytes);
  front.version = v.U16();
  front.newLayout = front.version >= static_cast<uint16_t>(kFirstNewLayoutVersion);
  APEStreamInfo& s = front.fields;
  // This signed copy turns 65535 into -1, so the layout choice and the range check use
  // front.version instead.
  s.version = static_cast<int16_t>(front.version);
  if (!front.newLayout) {
    if (file.ReadAt(base, b, kOldHeaderBytes) != kOldHeaderBytes) return std::nullopt;
    ByteReader h(b + kVersionOffset + kVersionBytes, kOldHeaderFieldsBytes);
    DecodeOldHeader(h, &s);
    if (!h.ok() || !ReadOldOptionalFields(file, base + kOldHeaderBytes, &s)) return std::nullopt;
    return front;
  }
  if (file.ReadAt(base, b, kDescriptorBytes) != kDescriptorBytes) return std::nullopt;
  ByteReader d(b + kDescriptorLengthsOffset, kDescriptorLengthsBytes);
  DecodeDescriptorLengths(d, &s);
  std::copy(b + kDescriptorMd5Offset, b + kDescriptorMd5Offset + kDescriptorMd5Bytes, s.md5);
  // The header stands where the descriptor's length puts it.
  const uint64_t headerAt = base + std::max<uint64_t>(s.descriptorLength, kDescriptorBytes);
  // A descriptor length of 60 puts the header at base + 60; one below kDescriptorBytes is raised
  // to it, so the header is never read from inside the descriptor. FitsTheFile refuses such a
  // short length later.
  uint8_t h[kNewHeaderBytes];
  if (file.ReadAt(headerAt, h, kNewHeaderBytes) != kNewHeaderBytes) return std::nullopt;
  ByteReader hr(h, kNewHeaderBytes);
  DecodeNewHeader(hr, &s);
  if (!d.ok() || !hr.ok()) return std::nullopt;
  return front;
}

HeaderFields HeaderFieldsOf(const StreamFront& front) {
  const APEStreamInfo& s = front.fields;
  HeaderFields h;
  h.version = front.version;
  h.compressionLevel = s.compressionLevel;
  h.formatFlags = s.formatFlags;
  h.channels = s.channelCount;
  h.sampleRate = s.sampleRate;
  h.frames = s.totalFrames;
  // The old layout leaves both fields as HeaderFields starts them: its bits per sample are derived
  // from flags, and no MD5 is read for it.
  if (front.newLayout) {
    h.bitsPerSample = s.bitsPerSample;
    std::array<uint8_t, 16> md5;
    std::copy(s.md5, s.md5 + 16, md5.begin());
    h.storedMd5 = md5;
  }
  return h;
}

bool FitsTheFile(const StreamFront& front, uint64_t streamBytes) {
  const APEStreamInfo& s = front.fields;
  if (front.version < kFrontVersionMin || front.version > kFrontVersionMax) return false;
  // Dividing the table length avoids multiplying the frame count: 10 frames need 40 bytes, and 39
  // / 4 = 9 is refused. A longer table passes.
  if (s.totalFrames == 0 || s.totalFrames > kMaxTotalFrames || s.seekTableLength / 4 < s.totalFrames) return false;
  if (!PlausibleChannels(s.channelCount) || !PlausibleSampleRate(s.sampleRate) ||
      !PlausibleBitsPerSample(s.bitsPerSample)) {
    return false;
  }
  if (s.blocksPerFrame == 0 || s.finalFrameBlockCount > s.blocksPerFrame) return false;
  uint64_t end = uint64_t{s.headerLength} + s.seekTableLength + s.headerDataLength;
  // For the old layout the sum stops at the header data, so its frames are not weighed against the
  // file.
  if (front.newLayout) {
    if (s.descriptorLength < kDescriptorBytes || s.descriptorLength > kDescriptorLengthMax) return false;
    if (s.headerLength < kNewHeaderBytes) return false;
    end += uint64_t{s.descriptorLength} + APEFrameDataLength(s) + s.terminatingDataLength;
  }
  return end <= streamBytes;
}

uint64_t LeadingZeroBytes(FileStream& file, uint64_t limit) {
  uint8_t b[4096];
  uint64_t zeros = 0;
  while (zeros < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof b, limit - zeros));
    const size_t got = file.ReadAt(zeros, b, want);
    const size_t run = static_cast<size_t>(std::find_if(b, b + got, [](uint8_t c) { return c != 0; }) - b);
    zeros += run;
    // A short run means a byte other than 0 or a read that gave less than asked, so the end of the
    // file ends the loop too. With a limit of 5000 and the first such byte at 4100, the runs are
    // 4096 and 4.
    if (run != want) break;
  }
  return zeros;
}
