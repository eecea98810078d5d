// The host's media-file-information records, as far as the module touches
// them. The full records are the host's and may be larger; only the fields
// named here are ever written, and the two references are only read. On the
// 32-bit Windows build every offset is the host's and is asserted below;
// natively the records take their natural layout (references are 8 bytes).
#ifndef HOST_HOST_RECORDS_H
#define HOST_HOST_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "host/call_convention.h"

// The four-character code "APE " as the host stores it, in these records and
// in the module's registration entries alike: bytes 41 50 45 20.
constexpr uint32_t kAPEFourCC = 0x20455041;

struct MfiStream {
  uint32_t kind;    // 0: 3, given to MFIAddStream
  uint32_t count;   // 4: 1, given to MFIAddStream
  uint32_t fourCC;  // 8: "APE ", given to MFIAddStream
  uint32_t unused12;
  uint16_t name[64];          // 16
  uint16_t description[128];  // 144
  double duration;            // 400
  int32_t bitRate;            // 408
  uint32_t unused412[11];
  uint32_t sampleRate;     // 456
  uint32_t channelCount;   // 460
  uint32_t bitsPerSample;  // 464
  int32_t bitRate2;        // 468
  double duration2;        // 472
  uint32_t unused480[2];
  uint32_t zero488[4];  // 488 to 503
};

struct MfiProgram {
  uint32_t kind;   // 0: 1, given to MFIAddProgram
  uint32_t count;  // 4: 1, given to MFIAddProgram
  uint32_t unused8[2];
  int32_t bitRate;  // 16
  uint32_t zero20;  // 20
  uint32_t one24;   // 24
  uint32_t unused28;
  MfiStream* stream;  // 32: set by MFIAddStream
  uint32_t one36;     // 36 (40 natively)
};

struct MediaFileInfo {
  uint32_t fourCC;            // 0
  uint16_t name[64];          // 4
  uint16_t description[130];  // 132
  double duration;            // 392
  uint32_t unused400;
  uint32_t programCount;  // 404
  MfiProgram* program;    // 408: set by MFIAddProgram
};

#if APE_WIN32_HOST_LAYOUT
static_assert(offsetof(MediaFileInfo, fourCC) == 0, "");
static_assert(offsetof(MediaFileInfo, name) == 4, "");
static_assert(offsetof(MediaFileInfo, description) == 132, "");
static_assert(offsetof(MediaFileInfo, duration) == 392, "");
static_assert(offsetof(MediaFileInfo, programCount) == 404, "");
static_assert(offsetof(MediaFileInfo, program) == 408, "");
static_assert(sizeof(MediaFileInfo) >= 412, "the host allocates at least 412 bytes");

static_assert(offsetof(MfiProgram, kind) == 0, "");
static_assert(offsetof(MfiProgram, count) == 4, "");
static_assert(offsetof(MfiProgram, bitRate) == 16, "");
static_assert(offsetof(MfiProgram, zero20) == 20, "");
static_assert(offsetof(MfiProgram, one24) == 24, "");
static_assert(offsetof(MfiProgram, stream) == 32, "");
static_assert(offsetof(MfiProgram, one36) == 36, "");
static_assert(sizeof(MfiProgram) == 40, "");

static_assert(offsetof(MfiStream, kind) == 0, "");
static_assert(offsetof(MfiStream, count) == 4, "");
static_assert(offsetof(MfiStream, fourCC) == 8, "");
static_assert(offsetof(MfiStream, name) == 16, "");
static_assert(offsetof(MfiStream, description) == 144, "");
static_assert(offsetof(MfiStream, duration) == 400, "");
static_assert(offsetof(MfiStream, bitRate) == 408, "");
static_assert(offsetof(MfiStream, sampleRate) == 456, "");
static_assert(offsetof(MfiStream, channelCount) == 460, "");
static_assert(offsetof(MfiStream, bitsPerSample) == 464, "");
static_assert(offsetof(MfiStream, bitRate2) == 468, "");
static_assert(offsetof(MfiStream, duration2) == 472, "");
static_assert(offsetof(MfiStream, zero488) == 488, "");
static_assert(sizeof(MfiStream) == 504, "");
#endif

#endif  // HOST_HOST_RECORDS_H
