// Host streams for the benchmarks, as light as a host's own memory stream can
// be, so that what is timed is the module and not the harness: no access log,
// no fault injection.
#ifndef BENCH_STREAMS_H
#define BENCH_STREAMS_H

#include <cstdint>
#include <vector>

#include "host/host_stream.h"

// A stream over bytes held in memory. Stream offset |pageOffset| lies at the
// start of a 4096-byte page of memory, so that where a read's bytes sit
// relative to its destination is the same in every run: the speed of a large
// copy depends on it.
class BenchStream {
 public:
  explicit BenchStream(const std::vector<uint8_t>& bytes, uint64_t pageOffset = 0);
  BenchStream(const BenchStream&) = delete;
  BenchStream& operator=(const BenchStream&) = delete;

  // A block whose handle is this stream; it must outlive every use of the block.
  HostStream AsHostStream();

 private:
  static int32_t APE_CALL Read(void* handle, void* buffer, uint32_t size);
  static int32_t APE_CALL Seek(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);

  std::vector<uint8_t> storage_;
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// |size| bytes starting at a 4096-byte page boundary, within |storage|.
uint8_t* PageAligned(std::vector<uint8_t>& storage, size_t size);

// A stream whose seek table is computed as it is read, so that a table of
// 134,217,727 entries costs no memory of its own: the stream holds only the
// header, frame i is stored at the first frame position + i x |frameSize|, and
// the frame data reads as zeros.
class GeneratedStream {
 public:
  GeneratedStream(uint32_t frames, uint32_t frameSize);
  GeneratedStream(const GeneratedStream&) = delete;
  GeneratedStream& operator=(const GeneratedStream&) = delete;

  HostStream AsHostStream();

 private:
  static int32_t APE_CALL Read(void* handle, void* buffer, uint32_t size);
  static int32_t APE_CALL Seek(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);
  uint8_t ByteAt(uint64_t offset) const;

  std::vector<uint8_t> header_;  // descriptor and header
  uint64_t tableEnd_;            // end of the seek table
  uint64_t end_;                 // end of the frame data
  uint32_t firstFrame_;
  uint32_t frameSize_;
  uint64_t position_ = 0;
};

// A new-layout stream of |frames| frames of |frameSize| bytes each: descriptor,
// header and a seek table of one entry per frame, then, when |withFrameData|,
// the frame data (zeros). The frame data length says where the last frame
// ends. Stored offsets are 32-bit, so frames x frameSize stays below 4 GB.
std::vector<uint8_t> BenchStreamBytes(uint32_t frames, uint32_t frameSize, bool withFrameData);

// Where frame 0 begins in that stream.
uint32_t BenchFirstFramePosition(uint32_t frames);

#endif  // BENCH_STREAMS_H
