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
  uint32_t nextFrame = 0;          // the frame delivered next; moved only by MoveTo
  uint32_t timestampsPending = 1;  // the next packet carries its frame's timestamp

  // Makes |frame| the next to deliver. The position is kept twice, in
  // |nextFrame| and in the stream info's |currentFrame|, and this is the one
  // place that moves it, so the two never differ. Needs the stream info.
  void MoveTo(uint32_t frame) {
    nextFrame = frame;
    streamInfo->currentFrame = frame;
  }
};

// Boundary operations, reached by the host through the demuxer's
// registration entry. Each declares exactly the argument words the host
// pushes, the unread ones included.

// An open demuxer on a copy of |stream|, or null (zero handle, a stream that
// does not parse, no memory); a failed creation leaves nothing allocated.
APEDemuxer* APE_CALL CreateDemuxer(HostStream stream, uint32_t unused8, uint32_t createParam, uint32_t unused10);

// The buffer size every packet fits in: the largest frame plus the 8-byte
// prefix; 0 for a stream of no frames (or a null demuxer), 0xFFFFFFFF for a
// demuxer that is not open. No stream access.
uint32_t APE_CALL GetMaxPacketSize(APEDemuxer* demuxer);

// Delivers the next frame: one seek to its position, the prefix (block count,
// skip) in bytes 0 to 7 of |packet->buffer|, and the frame read straight in
// behind it. Returns 1 with the timestamps and |length| set, or 0 with the
// record's fields unwritten: at the end of the frames, and on a read that
// falls short, after which the next call tries the same frame. A read of the
// last frame that delivers at least one byte is a whole packet all the same:
// that frame's size may be an upper bound that runs past the end of the
// stream.
int32_t APE_CALL ReadPacket(APEDemuxer* demuxer, DemuxPacket* packet, uint32_t unused2);

// Makes the frame for |target| the next to deliver, with its timestamp
// pending, and returns that timestamp (see demux/seek_choice.h for the
// choice; a target below 0 lands on frame 0). Returns 0 and moves nothing
// when there is no frame to land on. No stream access.
int64_t APE_CALL SeekToTime(APEDemuxer* demuxer, int64_t target, uint32_t unused3, uint32_t unused4);

// Destroys the demuxer and its tables; the record GetExtraData handed out
// stays the host's. No stream access.
void APE_CALL ReleaseDemuxer(APEDemuxer* demuxer);

// The codec extra-data record: the host's, or, when the host gave none at
// opening, one of 16 zeroed words that this call makes once from the
// module's own memory and fills by parsing the stream again (the position is
// kept). Null for a demuxer that is not open or when that record cannot be
// allocated. If the parse fails the record is returned all the same, and the
// demuxer then has no frames: ReadPacket and SeekToTime return 0.
ExtraDataRecord* APE_CALL GetExtraData(APEDemuxer* demuxer, uint32_t unused1);

// Internal: parse |stream| into a new stream info; 1 when it parsed, 0 otherwise.
int32_t OpenStream(APEDemuxer* demuxer, HostStream stream, uint32_t createParam);
// Internal: release the stream info with both tables and mark the demuxer closed.
void FreeStreamInfo(APEDemuxer* demuxer);
// Internal: ReadPacket's packet of |frame|, a frame of |info| (|last|: its
// last), read from |stream| into |packet|'s buffer, which holds the frame's
// size and the prefix: seeks to the frame, writes the prefix, reads the
// frame behind it and sets the length; the timestamps are the caller's.
// Returns 1, or 0 when the read came back short, but in the last frame when
// any byte came (its size is only a bound). The tool's seek delivers the
// packet after a target with it, from a frame it made without the table.
int32_t DeliverFramePacket(const HostStream& stream, const APEStreamInfo& info, const APEFrameEntry& frame, bool last,
                           DemuxPacket* packet);

#endif  // DEMUX_DEMUXER_H
