/*
 * Turns the field values of an ApeFixture into the bytes of a stream, through one little-endian
 * store that the append and overwrite helpers share. Build joins the frames, settles the seek
 * table and counts, then writes header, table, header data, frames and trailer. The default table
 * comes from FrameOffsets, which starts at FirstFramePosition and so rests on the declared
 * lengths. A crafted length therefore shifts the default offsets but moves no stored bytes.
 */
#include "support/ape_fixture.h"

#include <cstring>

namespace {

// The |n| low bytes of |v| into |out|, least significant first.
void StoreLE(uint8_t* out, uint32_t v, size_t n) {
  // The shift must stay below the 32 bits of v, so n may be at most 4.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void AppendU16LE(Bytes& out, uint16_t v) {
  out.resize(out.size() + 2);
  StoreLE(&out[out.size() - 2], v, 2);
}

void AppendU32LE(Bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  StoreLE(&out[out.size() - 4], v, 4);
}

// Overwrites in place without growing b, so at + 2 must not pass its end.
void PutU16LE(Bytes& b, size_t at, uint16_t v) { StoreLE(&b[at], v, 2); }

void PutU32LE(Bytes& b, size_t at, uint32_t v) { StoreLE(&b[at], v, 4); }

namespace {

void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

ApeFixture WithFrames(ApeFixture f, uint32_t count, uint32_t size) {
  // The fill value is cut to a byte: frame 254 holds 255, frame 255 holds 0, and the values repeat
  // from there.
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
  // A table that is set but empty counts as 0 entries; the frame count stands in when none is set.
  return f.seekTable ? static_cast<uint32_t>(f.seekTable->size()) : static_cast<uint32_t>(f.frames.size());
}

uint32_t OldHeaderLength(const ApeFixture& f) {
  // Signature and version take 6 bytes, three 16-bit fields 6 more, and five 32-bit fields 20.
  uint32_t n = 32;
  if (f.formatFlags & 4) n += 4;
  if (f.formatFlags & 16) n += 4;
  return n;
}

uint32_t DeclaredSeekTableLength(const ApeFixture& f) {
  if (f.IsNewLayout()) return f.seekTableLength.value_or(4 * SeekEntries(f));
  if (f.formatFlags & 16) return 4 * f.seekTableElements.value_or(SeekEntries(f));
  // The old layout stores no table length, so without flag 16 the frame count implies it, and a
  // crafted totalFrames moves the first frame position.
  return 4 * f.totalFrames.value_or(static_cast<uint32_t>(f.frames.size()));
}

}  // namespace

uint32_t ApeFixture::FirstFramePosition() const {
  const uint32_t hd = headerDataLength.value_or(static_cast<uint32_t>(headerData.size()));
  // With 3 frames of 100 bytes and the defaults, this is 52 + 24 + 12 + 0 = 88, and the frames
  // start at 88, 188 and 288.
  if (IsNewLayout()) return descriptorLength + headerLength.value_or(24) + DeclaredSeekTableLength(*this) + hd;
  return OldHeaderLength(*this) + DeclaredSeekTableLength(*this) + hd;
}

std::vector<uint32_t> ApeFixture::FrameOffsets() const {
  std::vector<uint32_t> offsets;
  uint32_t at = FirstFramePosition();
  for (const Bytes& frame : frames) {
    offsets.push_back(at);
    at += static_cast<uint32_t>(frame.size());
  }
  return offsets;
}

// Every field is laid out here, in the format's order, and no offset is
// taken from ape/stream_header.h: what the parse and the tool read through
// that header is checked against streams written without it.
Bytes ApeFixture::Build() const {
  Bytes frameData;
  for (const Bytes& frame : frames) Append(frameData, frame);
  const std::vector<uint32_t> table = seekTable ? *seekTable : FrameOffsets();
  const uint32_t frameCount = totalFrames.value_or(static_cast<uint32_t>(frames.size()));
  const uint32_t hdLength = headerDataLength.value_or(static_cast<uint32_t>(headerData.size()));

  Bytes out = {'M', 'A', 'C', ' '};
  AppendU16LE(out, static_cast<uint16_t>(version));
  if (IsNewLayout()) {
    AppendU16LE(out, 0);  // padding
    AppendU32LE(out, descriptorLength);
    AppendU32LE(out, headerLength.value_or(24));
    AppendU32LE(out, DeclaredSeekTableLength(*this));
    AppendU32LE(out, hdLength);
    AppendU32LE(out, frameDataLength.value_or(static_cast<uint32_t>(frameData.size())));
    AppendU32LE(out, frameDataLengthHigh);
    AppendU32LE(out, terminatingDataLength);
    out.insert(out.end(), md5, md5 + 16);
    // A descriptorLength below 52 changes the declared number alone; the 52 bytes are still
    // written.
    if (descriptorLength > 52) out.resize(out.size() + (descriptorLength - 52), 0);
    AppendU16LE(out, compressionLevel);
    AppendU16LE(out, formatFlags);
    AppendU32LE(out, blocksPerFrame);
    AppendU32LE(out, finalFrameBlockCount);
    AppendU32LE(out, frameCount);
    AppendU16LE(out, bitsPerSample);
    AppendU16LE(out, channelCount);
    AppendU32LE(out, sampleRate);
    // Writes the entries the table really has, even where seekTableLength declares another number.
    for (uint32_t v : table) AppendU32LE(out, v);
    Append(out, headerData);
  } else {
    AppendU16LE(out, compressionLevel);
    AppendU16LE(out, formatFlags);
    AppendU16LE(out, channelCount);
    AppendU32LE(out, sampleRate);
    AppendU32LE(out, hdLength);
    AppendU32LE(out, terminatingDataLength);
    AppendU32LE(out, frameCount);
    AppendU32LE(out, finalFrameBlockCount);
    if (formatFlags & 4) AppendU32LE(out, peakLevel);
    if (formatFlags & 16) AppendU32LE(out, seekTableElements.value_or(static_cast<uint32_t>(table.size())));
    // Without flag 32 the header data stands before the seek table; with it,
    // after.
    if (!(formatFlags & 32)) Append(out, headerData);
    for (uint32_t v : table) AppendU32LE(out, v);
    if (formatFlags & 32) Append(out, headerData);
  }
  Append(out, frameData);
  // No length field counts the trailer; terminatingDataLength is set separately.
  Append(out, trailer);
  return out;
}
