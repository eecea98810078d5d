// The tool's side of the module's boundary: it finds the two registrations
// through GetFileInfoSupport and GetDemuxInfoArray and calls every operation
// through the pointers in them, as a host does. What the host library hands
// out is one of the session's records (tools/host_library/session_records.h).
// The one reading past the boundary, the demuxer's own stream info, is
// in_process_stream_info.h.
#ifndef TOOLS_APEDEMUX_HOSTING_MODULE_HOST_H
#define TOOLS_APEDEMUX_HOSTING_MODULE_HOST_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ape/stream_info.h"
#include "host/host_stream.h"
#include "plugin/registration.h"
#include "tools/apedemux/result/packet_facts.h"
#include "tools/apedemux/result/probe_facts.h"
#include "tools/host_library/session_records.h"

// The module's registrations: the first entry of each array with the code
// "APE ", found by walking each array up to its all-zero entry. Null when a
// registration is missing.
const FileInfoSupportEntry* FindFileInfoEntry();
const DemuxInfoEntry* FindDemuxEntry();

// ProbeFileInfo through its entry, its record one of |records|; nothing when
// it returned null.
std::optional<ProbeFacts> ProbeThroughEntry(const FileInfoSupportEntry& entry, HostStream stream,
                                            SessionRecords* records);

// What a packet that ReadPacket (or DeliverFramePacket) gave in |buffer|
// holds: its prefix's words, its timestamp, the CRC-32 of its bytes after
// the prefix; a length past the buffer is taken as the buffer.
PacketFacts PacketFactsOf(const DemuxPacket& packet, const std::vector<uint8_t>& buffer);

// A demuxer made through the registration's slots, released through slot 4.
class HostDemuxer {
 public:
  // Null when CreateDemuxer returned null. |streamSize| bounds the packet
  // buffer: the stream's read never stores more than the stream holds, so a
  // packet never needs more than that plus its prefix, whatever frame size
  // a crafted stream declares. What the host library hands out for it is
  // one of |records|, which must outlive the demuxer.
  static std::unique_ptr<HostDemuxer> Create(const DemuxInfoEntry& entry, HostStream stream, uint64_t streamSize,
                                             SessionRecords* records);
  ~HostDemuxer();
  HostDemuxer(const HostDemuxer&) = delete;
  HostDemuxer& operator=(const HostDemuxer&) = delete;

  uint32_t MaxPacketSize() const;
  // The codec extra data as GetExtraData hands it to the decoder; empty when
  // it returned no record.
  std::vector<uint8_t> ExtraData();
  // The next packet, or nothing when ReadPacket returned 0. |bytes|, when
  // given, receives the packet's bytes, prefix included.
  std::optional<PacketFacts> Read(std::vector<uint8_t>* bytes = nullptr);
  int64_t SeekTo(int64_t target);

 private:
  // What no host can read: in_process_stream_info.h.
  friend const APEStreamInfo* InProcessStreamInfo(const HostDemuxer& demuxer);

  HostDemuxer(const DemuxInfoEntry& entry, APEDemuxer* demuxer, uint64_t streamSize, SessionRecords* records)
      : entry_(entry), demuxer_(demuxer), streamSize_(streamSize), records_(records) {}
  const DemuxInfoEntry& entry_;
  APEDemuxer* demuxer_;
  uint64_t streamSize_;
  SessionRecords* records_;
  std::vector<uint8_t> buffer_;
};

#endif  // TOOLS_APEDEMUX_HOSTING_MODULE_HOST_H
