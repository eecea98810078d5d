// The host's media-information library (MediaInfo.dll) and its records.
//
// Records returned by these functions belong to the host: the module writes
// the fields it is meant to write and never frees any of them. The library
// offers no function to give memory back, and the module imports none.
#ifndef HOST_HOST_LIBRARY_H
#define HOST_HOST_LIBRARY_H

#include <cstddef>
#include <cstdint>

#include "host/call_convention.h"

// The codec extra-data record. The module writes word 0 (the address of the
// extra data, a buffer from KXMalloc) and word 8 (its length, 6) and relies
// on no other word. A record that the module makes itself is 16 words, all
// zero but those two.
struct ExtraDataRecord {
  void* data;           // word 0
  uint32_t words1to7[7];
  uint32_t length;      // word 8
  uint32_t words9to15[7];
};

#if APE_WIN32_HOST_LAYOUT
static_assert(sizeof(ExtraDataRecord) == 64, "ExtraDataRecord is 16 32-bit words");
static_assert(offsetof(ExtraDataRecord, data) == 0, "data address is word 0");
static_assert(offsetof(ExtraDataRecord, length) == 32, "length is word 8");
#endif

// The media-file-information records; host/host_records.h gives the fields
// that the probe fills.
struct MediaFileInfo;
struct MfiProgram;
struct MfiStream;

extern "C" {
// A new media-file-information record, or null.
MediaFileInfo* APE_CALL MFICreate(void);
// Afterwards the reference at byte 408 of `info` leads to a writable program.
void* APE_CALL MFIAddProgram(MediaFileInfo* info, uint32_t a, uint32_t b);
// Afterwards the reference at byte 32 of `program` leads to a writable stream.
void* APE_CALL MFIAddStream(MfiProgram* program, uint32_t a, uint32_t b, uint32_t fourCC);
// A new extra-data record, or null (no failure: the demuxer then makes one).
ExtraDataRecord* APE_CALL MallocExtraData(void);
// A buffer of at least `size` bytes, or null.
void* APE_CALL KXMalloc(uint32_t size);
}

#endif  // HOST_HOST_LIBRARY_H
