// An in-memory host stream whose callbacks log every access and can be made
// to misbehave: a short or failed read at the k-th read, one that reports
// more bytes than asked, or an end of stream at a given offset.
#ifndef SUPPORT_MEMORY_STREAM_H
#define SUPPORT_MEMORY_STREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_stream.h"

class MemoryStream {
 public:
  struct Access {
    enum Op { kRead, kSeek } op;
    uint64_t amount;  // bytes wanted (read) or the 64-bit offset (seek)
    int32_t origin;   // seek only, as the host received it
    int32_t result;   // bytes stored (read); 0 (seek)
  };

  explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // A block whose handle is this stream; |reserved| words are filled with
  // |reservedFill|, which the module must ignore.
  HostStream AsHostStream(uint32_t reservedFill = 0);

  // The k-th read from now (1 for the next) stores |deliver| bytes at most,
  // or returns |deliver| itself when it is negative. 0 disables.
  void FaultRead(uint32_t k, int32_t deliver) {
    faultAt_ = k == 0 ? 0 : reads_ + k;
    faultDeliver_ = deliver;
  }
  // The k-th read from now (1 for the next) stores what it would, and reports
  // |extra| bytes more than it was asked for (never above INT32_MAX): a host
  // that claims to deliver more than the buffer holds. 0 disables.
  void ReportMore(uint32_t k, uint32_t extra) {
    reportMoreAt_ = k == 0 ? 0 : reads_ + k;
    reportExtra_ = extra;
  }
  // Reads stop at |offset|, as if the stream ended there.
  void EndAt(uint64_t offset) { end_ = offset; }

  const std::vector<Access>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // The log as short readable lines: "seek 0 start", "read 4", "seek 8 current"
  // (origins 0 and 1), and "seek 8 origin 2" for any other origin.
  std::vector<std::string> Trace() const;
  uint64_t position() const { return position_; }
  uint32_t reads() const { return reads_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  static int32_t APE_CALL ReadCallback(void* handle, void* buffer, uint32_t size);
  static int32_t APE_CALL SeekCallback(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin);

 private:
  std::vector<uint8_t> bytes_;
  std::vector<Access> log_;
  uint64_t position_ = 0;
  uint64_t end_ = UINT64_MAX;
  uint32_t reads_ = 0;
  uint32_t faultAt_ = 0;
  int32_t faultDeliver_ = 0;
  uint32_t reportMoreAt_ = 0;
  uint32_t reportExtra_ = 0;
};

#endif  // SUPPORT_MEMORY_STREAM_H
