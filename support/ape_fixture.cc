/*
 * Turns a fixture's field values into the bytes of a stream. Build joins the frames and settles
 * the seek table first, then writes the header fields in stream order for the layout that the
 * version selects, and ends with frame data and trailer. The default table's offsets rest on the
 * length helpers, so a change to what Build writes ahead of the frames must be matched there.
 */
#include "support/ape_fixture.h"

#include <cstring>

namespace {

// Low byte first by shifting, whatever the machine's own order: 3990 (0x0F96) becomes 96 0F.
void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// The fill value is cut to a byte, so frame 255 holds zeros and frame 256 repeats the value of
// frame 0.
ApeFixture WithFrames(ApeFixture f, uint32_t count, uint32_t size) {
  for (uint32_t i = 0; i < count; ++i) f.frames.emplace_back(size, static_cast<uint8_t>(i + 1));
  return f;
}

}  // namespace

ApeFixture ApeFixture::NewLayout(uint32_t count, uint32_t size) { return WithFrames(ApeFixture{}, count, size); }

ApeFixture ApeFixture::OldLayout(uint32_t count, uint32_t size) {
  ApeFixture f;
  f.version = 3960;
  return WithFrames(f, count, size);
}

namespace {

uint32_t SeekEntries(const ApeFixture& f) {
  return f.seekTable ? static_cast<uint32_t>(f.seekTable->size()) : static_cast<uint32_t>(f.frames.size());
}

// 32 bytes of fixed fields, plus 4 for each optional one: flags 4 and 16 together give 40.
uint32_t OldHeaderLength(const ApeFixture& f) {
  uint32_t n = 32;
  if (f.formatFlags & 4) n += 4;
  if (f.formatFlags & 16) n += 4;
  return n;
}

// Without flag 16 an old header carries no element count, so the frame count decides, even when
// seekTable holds a different number of entries.
uint32_t DeclaredSeekTableLength(const ApeFixture& f) {
  if (f.IsNewLayout()) return f.seekTableLength.value_or(4 * SeekEntries(f));
  if (f.formatFlags & 16) return 4 * f.seekTableElements.value_or(SeekEntries(f));
  return 4 * f.totalFrames.value_or(static_cast<uint32_t>(f.frames.size()));
}

}  // namespace

uint32_t ApeFixture::FirstFramePosition() const {
  const uint32_t hd = headerDataLength.value_or(static_cast<uint32_t>(headerData.size()));
  if (IsNewLayout()) return descriptorLength + headerLength.value_or(24) + DeclaredSeekTableLength(*this) + hd;
  return OldHeaderLength(*this) + DeclaredSeekTableLength(*this) + hd;
}

// NewLayout(2, 10) gives 52 + 24 + 8 + 0 = 84 for the first frame and 94 for the second.
std::vector<uint32_t> ApeFixture::FrameOffsets() const {
  std::vector<uint32_t> offsets;
  uint32_t at = FirstFramePosition();
  for (const Bytes& frame : frames) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(frame.size());
  }
  return offsets;
}

Bytes ApeFixture::Build() const {
  Bytes frameData;
  for (const Bytes& frame : frames) Append(frameData, frame);
  const std::vector<uint32_t> table = seekTable ? *seekTable : FrameOffsets();
  const uint32_t frameCount = totalFrames.value_or(static_cast<uint32_t>(frames.size()));
  const uint32_t hdLength = headerDataLength.value_or(static_cast<uint32_t>(headerData.size()));

  Bytes out = {'M', 'A', 'C', ' '};
  Put16(out, static_cast<uint16_t>(version));
  if (IsNewLayout()) {
    Put16(out, 0);  // padding
    Put32(out, descriptorLength);
    Put32(out, headerLength.value_or(24));
    Put32(out, DeclaredSeekTableLength(*this));
    Put32(out, hdLength);
    Put32(out, frameDataLength.value_or(static_cast<uint32_t>(frameData.size())));
    Put32(out, frameDataLengthHigh);
    Put32(out, terminatingDataLength);
    out.insert(out.end(), md5, md5 + 16);
    // The fields above fill exactly 52 bytes; a smaller descriptorLength is declared but removes
    // nothing, and the test keeps the unsigned subtraction from wrapping.
    if (descriptorLength > 52) out.resize(out.size() + (descriptorLength - 52), 0);
    Put16(out, compressionLevel);
    Put16(out, formatFlags);
    Put32(out, blocksPerFrame);
    Put32(out, finalFrameBlockCount);
    Put32(out, frameCount);
    Put16(out, bitsPerSample);
    Put16(out, channelCount);
    Put32(out, sampleRate);
    for (uint32_t v : table) Put32(out, v);
    Append(out, headerData);
  } else {
    Put16(out, compressionLevel);
    Put16(out, formatFlags);
    Put16(out, channelCount);
    Put32(out, sampleRate);
    Put32(out, hdLength);
    Put32(out, terminatingDataLength);
    Put32(out, frameCount);
    Put32(out, finalFrameBlockCount);
    if (formatFlags & 4) Put32(out, peakLevel);
    if (formatFlags & 16) Put32(out, seekTableElements.value_or(static_cast<uint32_t>(table.size())));
    // Without flag 32 the header data stands before the seek table; with it,
    // after.
    if (!(formatFlags & 32)) Append(out, headerData);
    for (uint32_t v : table) Put32(out, v);
    if (formatFlags & 32) Append(out, headerData);
  }
  Append(out, frameData);
  Append(out, trailer);
  return out;
}
