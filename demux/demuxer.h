// The APE demuxer: one object per stream that the host plays.
//
// CreateDemuxer parses the stream at once into the demuxer's own
// APEStreamInfo (which owns the frame table and the seek table) and asks the
// host library for the extra-data record; ReadPacket delivers one frame per
// packet behind an 8-byte prefix; SeekToTime moves to the frame for a target
// time. Every operation accepts a null demuxer and then returns its failure
// value. The demuxer never closes the host's stream and never releases an
// ExtraDataRecord, neither the host's nor one it made itself.
#ifndef DEMUX_DEMUXER_H
#define DEMUX_DEMUXER_H

#include <cstddef>
#include <cstdint>

#include "ape/stream_info.h"
#include "host/call_convention.h"
#include "host/host_library.h"
#include "host/host_stream.h"

// The host's packet record; the module touches only these fields. Whatever
// lies past |length| is the host's.
struct DemuxPacket {
  uint8_t unused0[16];
  int64_t timestampA;  // 16: the frame's timestamp on the first packet after opening or a seek, else -1
  int64_t timestampB;  // 24: always the same as timestampA
  uint8_t* buffer;     // 32: at least GetMaxPacketSize bytes, the host's
  uint32_t length;     // 36: bytes of the packet, prefix included
};

#if APE_WIN32_HOST_LAYOUT
static_assert(offsetof(DemuxPacket, timestampA) == 16, "");
static_assert(offsetof(DemuxPacket, timestampB) == 24, "");
static_assert(offsetof(DemuxPacket, buffer) == 32, "");
static_assert(offsetof(DemuxPacket, length) == 36, "");
#endif

class APEDemuxer {
 public:
  APEDemuxer() = default;
  APEDemuxer(const APEDemuxer&) = delete;
  APEDemuxer& operator=(const APEDemuxer&) = delete;
  // Releases the stream info with both tables; makes no stream access and
  // leaves the extra-data record alone.
  virtual ~APEDemuxer();

  // Demuxers live in the module's own memory; a failed allocation yields null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  uint32_t createParam = 0;  // stored, never interpreted
  HostStream stream{};       // the demuxer's own copy of the host's block
  APEStreamInfo* streamInfo = nullptr;
  ExtraDataRecord* extraData = nullptr;
  uint32_t isOpen = 0;
  uint32_t nextFrame = 0;          // always equal to streamInfo->currentFrame
  uint32_t timestampsPending = 1;  // the next packet carries its frame's timestamp
};

// Boundary operations, reached by the host through the demuxer's
// registration entry. Each declares exactly the argument words the host
// pushes, the unread ones included.
APEDemuxer* APE_CALL CreateDemuxer(HostStream stream, uint32_t unused8, uint32_t createParam, uint32_t unused10);
uint32_t APE_CALL GetMaxPacketSize(APEDemuxer* demuxer);
int32_t APE_CALL ReadPacket(APEDemuxer* demuxer, DemuxPacket* packet, uint32_t unused2);
int64_t APE_CALL SeekToTime(APEDemuxer* demuxer, int64_t target, uint32_t unused3, uint32_t unused4);
void APE_CALL ReleaseDemuxer(APEDemuxer* demuxer);
ExtraDataRecord* APE_CALL GetExtraData(APEDemuxer* demuxer, uint32_t unused1);

// Internal: parse |stream| into a new stream info; 1 when it parsed, 0 otherwise.
int32_t OpenStream(APEDemuxer* demuxer, HostStream stream, uint32_t createParam);
// Internal: release the stream info with both tables and mark the demuxer closed.
void FreeStreamInfo(APEDemuxer* demuxer);

#endif  // DEMUX_DEMUXER_H
