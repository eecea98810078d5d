// What the demuxer suites share: a demuxer opened on an in-memory stream, and
// one ReadPacket call with everything it wrote.
#ifndef TESTS_DEMUX_DEMUX_SUPPORT_H
#define TESTS_DEMUX_DEMUX_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "ape/byte_reader.h"
#include "demux/demuxer.h"
#include "host/module_memory.h"
#include "support/ape_fixture.h"
#include "support/host_library_stub.h"
#include "support/memory_stream.h"

// What the packet record and its buffer hold before the call, so that a test
// can tell what the module wrote.
constexpr int64_t kUnwrittenTimestamp = 0x5A5A5A5A5A5A5A5A;
constexpr uint32_t kUnwrittenLength = 0x5A5A5A5A;
constexpr uint8_t kUnwrittenByte = 0xEE;

// One ReadPacket call and what it left in the packet record and its buffer.
struct Delivered {
  int32_t result = 0;
  uint32_t blocks = 0;  // prefix bytes 0 to 3
  uint32_t skip = 0;    // prefix bytes 4 to 7
  Bytes data;           // the bytes after the prefix, as many as |length| says
  int64_t timestampA = 0;
  int64_t timestampB = 0;
  uint32_t length = 0;
  bool bufferUntouched = false;  // not one byte of the buffer was written
};

// Calls ReadPacket with a buffer of |capacity| bytes.
inline Delivered Read(APEDemuxer* demuxer, uint32_t capacity = 1 << 18) {
  std::vector<uint8_t> buffer(capacity, kUnwrittenByte);
  DemuxPacket packet;
  std::memset(&packet, 0x5A, sizeof packet);
  packet.buffer = buffer.data();
  Delivered d;
  d.result = ReadPacket(demuxer, &packet, 0xFFFFFFFF);
  EXPECT_EQ(packet.buffer, buffer.data()) << "the module changed the buffer pointer";
  d.timestampA = packet.timestampA;
  d.timestampB = packet.timestampB;
  d.length = packet.length;
  d.blocks = LoadU32LE(buffer.data());
  d.skip = LoadU32LE(buffer.data() + 4);
  d.bufferUntouched = true;
  for (uint8_t b : buffer) d.bufferUntouched = d.bufferUntouched && b == kUnwrittenByte;
  if (d.result == 1 && d.length >= 8 && d.length <= capacity) {
    d.data.assign(buffer.begin() + 8, buffer.begin() + d.length);
  }
  return d;
}

// A call that delivered nothing wrote nothing into the packet record.
inline bool WroteNoField(const Delivered& d) {
  return d.timestampA == kUnwrittenTimestamp && d.timestampB == kUnwrittenTimestamp && d.length == kUnwrittenLength;
}

// A demuxer created on a stream of |bytes|, released on destruction. The
// stream outlives the demuxer, as a host's must.
class Opened {
 public:
  explicit Opened(Bytes bytes, uint32_t hostFailures = 0) : stream(std::move(bytes)) {
    HostStubSetFailures(hostFailures);
    demuxer = CreateDemuxer(stream.AsHostStream(), 0, 0, 0);
    HostStubSetFailures(0);
  }
  ~Opened() {
    ReleaseDemuxer(demuxer);
    // A record that GetExtraData made belongs to the host, which frees it.
    ModuleFree(madeRecord);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  // GetExtraData, taking over a record that the module made as the host would.
  ExtraDataRecord* ExtraData() {
    const bool made = demuxer != nullptr && demuxer->extraData == nullptr;
    ExtraDataRecord* record = GetExtraData(demuxer, 0xFFFFFFFF);
    if (made && record != nullptr) madeRecord = record;
    return record;
  }

  MemoryStream stream;
  APEDemuxer* demuxer = nullptr;
  ExtraDataRecord* madeRecord = nullptr;
};

#endif  // TESTS_DEMUX_DEMUX_SUPPORT_H
