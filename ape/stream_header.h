// The front of an APE stream: where each field of its descriptor and header
// lies, and one decoder for each block of them. The parse, the tool's look
// at a stream the module turns down, verify's checks, the checksum over a
// stream in memory, the crafted streams and the benchmarks' baseline all
// take the fields' places from here, so their offsets are written here
// alone. The one exception is the fixture writer (support/ape_fixture.h),
// which lays the fields out on its own, from the format, so that a fixture
// is an independent witness of what this header says.
//
// Offsets count from the stream's first byte. From version 3980 on a stream
// has a descriptor (at least 52 bytes), then a 24-byte header; before, one
// 32-byte header whose optional fields the format flags announce.
#ifndef APE_STREAM_HEADER_H
#define APE_STREAM_HEADER_H

#include <cstdint>

#include "ape/byte_reader.h"
#include "ape/stream_info.h"

constexpr uint32_t kSignatureBytes = 4;           // "MAC " at byte 0
constexpr uint32_t kVersionOffset = 4;            // a signed 16-bit version
constexpr uint32_t kVersionBytes = 2;
// The new layout's descriptor: two bytes of padding after the version, then
// seven 32-bit lengths (descriptor, header, seek table, header data, frame
// data low and high words, terminating data), then the stored MD5.
constexpr uint32_t kDescriptorPaddingBytes = 2;
constexpr uint32_t kDescriptorLengthsOffset = 8;
constexpr uint32_t kDescriptorLengthsBytes = 7 * 4;
// The lengths that are named on their own, in the order
// DecodeDescriptorLengths reads them.
constexpr uint32_t kDescriptorLengthOffset = kDescriptorLengthsOffset;
constexpr uint32_t kHeaderLengthOffset = kDescriptorLengthsOffset + 4;
constexpr uint32_t kFrameDataLengthOffset = kDescriptorLengthsOffset + 4 * 4;  // the low word; the high follows
constexpr uint32_t kDescriptorMd5Offset = 36;
constexpr uint32_t kDescriptorMd5Bytes = 16;
// The descriptor as the parse reads it; the rest of a longer one is stepped
// over, and the header starts where the descriptor length puts it.
constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kNewHeaderBytes = 24;
// The new header's frame count, from the header's first byte.
constexpr uint32_t kNewHeaderTotalFramesOffset = 12;
// The old layout's header up to its optional fields, signature and version
// included.
constexpr uint32_t kOldHeaderBytes = 32;
constexpr uint32_t kOldHeaderFieldsBytes = kOldHeaderBytes - kSignatureBytes - kVersionBytes;

static_assert(kVersionOffset == kSignatureBytes, "the version follows the signature");
static_assert(kDescriptorLengthsOffset == kVersionOffset + kVersionBytes + kDescriptorPaddingBytes,
              "the lengths follow the padding");
static_assert(kDescriptorMd5Offset == kDescriptorLengthsOffset + kDescriptorLengthsBytes,
              "the MD5 follows the lengths");
static_assert(kDescriptorBytes == kDescriptorMd5Offset + kDescriptorMd5Bytes, "the MD5 ends the descriptor");

// Each decoder reads its block through |r|, which stands at the block's first
// byte, into |info|; the caller checks r.ok() once after it.

// The descriptor's seven lengths, the bytes from kDescriptorLengthsOffset.
void DecodeDescriptorLengths(ByteReader& r, APEStreamInfo* info);
// The new layout's 24-byte header.
void DecodeNewHeader(ByteReader& r, APEStreamInfo* info);
// The old layout's fixed fields after the version (kOldHeaderFieldsBytes);
// also sets the descriptor length to 0 and the header length to the fixed 32
// bytes, which the optional fields lengthen.
void DecodeOldHeader(ByteReader& r, APEStreamInfo* info);

#endif  // APE_STREAM_HEADER_H
