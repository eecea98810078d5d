// The host's stream-access block.
//
// The module never opens a stream of its own: every byte reaches it through
// the two callbacks of a HostStream that the host passes by value. The block
// is copied whole, all eight words; the module tests `handle` for zero and
// otherwise only passes it back as the first argument of every callback. It
// never reads or writes the five reserved words, and never closes the stream.
#ifndef HOST_HOST_STREAM_H
#define HOST_HOST_STREAM_H

#include <cstddef>
#include <cstdint>

#include "host/call_convention.h"

// Stores at most `size` bytes at `buffer` and returns how many it stored; a
// result below `size` (0 or negative included) means the end of the stream or
// a failing host. Consecutive reads with no seek between them return
// consecutive bytes.
typedef int32_t(APE_CALL* HostReadCallback)(void* handle, void* buffer, uint32_t size);

// Moves the position by the 64-bit offset (low word first) from `origin`. The
// module ignores the result.
typedef int32_t(APE_CALL* HostSeekCallback)(void* handle, uint32_t offsetLow, int32_t offsetHigh,
                                             int32_t origin);

// The offset a seek callback is given, as the 64 bits its two words make:
// the high word's bits above the low word's, so that a negative offset comes
// out as its two's complement.
inline uint64_t HostSeekOffset(uint32_t offsetLow, int32_t offsetHigh) {
  return static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32 | offsetLow;
}

enum : int32_t {
  SeekFromStart = 0,
  SeekFromCurrent = 1,
};

struct HostStream {
  void* handle;  // the host's stream; zero makes every operation fail at once
  HostReadCallback read;
  HostSeekCallback seek;
  uint32_t reserved[5];  // travel with every copy, never touched
};

#if APE_WIN32_HOST_LAYOUT
static_assert(sizeof(HostStream) == 32, "HostStream is eight 32-bit words");
static_assert(offsetof(HostStream, handle) == 0, "handle is word 0");
static_assert(offsetof(HostStream, read) == 4, "read is word 1");
static_assert(offsetof(HostStream, seek) == 8, "seek is word 2");
static_assert(offsetof(HostStream, reserved) == 12, "reserved are words 3 to 7");
#endif

#endif  // HOST_HOST_STREAM_H
