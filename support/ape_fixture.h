// Builds APE streams of either layout from field values, for tests, the
// fuzzer's seed corpus and the tool's demo stream.
//
// Every length that is left unset is derived from the parts given, so a
// well-formed stream takes a few lines; any field can be set to a crafted
// value, and then the bytes say exactly that, whatever the rest holds.
#ifndef SUPPORT_APE_FIXTURE_H
#define SUPPORT_APE_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The fixtures' one little-endian writer, for every byte a test, a seed or a
// benchmark builds by hand: least significant byte first. It stands apart
// from the module's (ape/byte_reader.h), so that what a fixture holds never
// depends on the code it is built to test.
void AppendU16LE(Bytes& out, uint16_t v);
void AppendU32LE(Bytes& out, uint32_t v);
// Over the bytes at |at|, which |b| holds.
void PutU16LE(Bytes& b, size_t at, uint16_t v);
void PutU32LE(Bytes& b, size_t at, uint32_t v);

struct ApeFixture {
  // Both layouts.
  int16_t version = 3990;  // 3980 and above: descriptor and header; below: the old header
  uint16_t compressionLevel = 2000;
  uint16_t formatFlags = 0;
  uint16_t channelCount = 2;
  uint32_t sampleRate = 44100;
  uint32_t finalFrameBlockCount = 1000;
  std::optional<uint32_t> totalFrames;           // default: frames.size()
  std::optional<uint32_t> headerDataLength;      // default: headerData.size()
  uint32_t terminatingDataLength = 0;
  std::optional<std::vector<uint32_t>> seekTable;  // default: the stored offset of every frame

  // New layout only.
  uint32_t descriptorLength = 52;  // above 52, the extra bytes are written as zeros
  std::optional<uint32_t> headerLength;          // default: 24
  std::optional<uint32_t> seekTableLength;       // default: 4 x the seek table's entries
  std::optional<uint32_t> frameDataLength;       // default: the bytes of all frames
  uint32_t frameDataLengthHigh = 0;
  uint8_t md5[16] = {};
  uint16_t bitsPerSample = 16;
  uint32_t blocksPerFrame = 73728;

  // Old layout only: the optional fields, written when their flag is set.
  uint32_t peakLevel = 0;                        // flag 4
  std::optional<uint32_t> seekTableElements;     // flag 16; default: the seek table's entries

  Bytes headerData;
  std::vector<Bytes> frames;  // each frame's bytes, stored one after another
  Bytes trailer;              // after the frame data (a tag, say)

  // A stream with |count| frames of |size| bytes each, every byte telling its
  // frame (frame i is filled with i + 1).
  static ApeFixture NewLayout(uint32_t count, uint32_t size);
  static ApeFixture OldLayout(uint32_t count, uint32_t size);

  // The first frame position as the stream declares it: descriptor, header,
  // seek-table and header-data lengths.
  uint32_t FirstFramePosition() const;
  // The stored offset of every frame, as the default seek table holds them.
  std::vector<uint32_t> FrameOffsets() const;

  Bytes Build() const;

  bool IsNewLayout() const { return version >= 3980; }
};

#endif  // SUPPORT_APE_FIXTURE_H
