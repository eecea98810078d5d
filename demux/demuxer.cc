#include "demux/demuxer.h"

#include <cstring>

#include "ape/byte_reader.h"
#include "ape/parse.h"
#include "demux/seek_choice.h"
#include "host/module_memory.h"

namespace {

// The frames an operation may index: none unless the demuxer is open and its
// frame table is there. A re-parse that failed leaves no frame table, and the
// demuxer then delivers nothing.
uint32_t FramesAvailable(const APEDemuxer& demuxer) {
  const APEStreamInfo* info = demuxer.streamInfo;
  if (demuxer.isOpen == 0 || info == nullptr || info->frames == nullptr) return 0;
  return info->totalFrames;
}

}  // namespace

void* APEDemuxer::operator new(size_t size) noexcept { return ModuleAllocate(1, size); }

void APEDemuxer::operator delete(void* block) noexcept { ModuleFree(block); }

APEDemuxer::~APEDemuxer() {
  DestroyAPEStreamInfo(streamInfo);
  streamInfo = nullptr;
}

int32_t OpenStream(APEDemuxer* demuxer, HostStream stream, uint32_t createParam) {
  if (demuxer == nullptr) return 0;
  demuxer->isOpen = 0;
  demuxer->createParam = createParam;
  demuxer->timestampsPending = 1;
  demuxer->stream = stream;
  DestroyAPEStreamInfo(demuxer->streamInfo);
  demuxer->streamInfo = CreateAPEStreamInfo();
  if (demuxer->streamInfo == nullptr) {
    FreeStreamInfo(demuxer);
    return 0;
  }
  // Obtained before the parse so that the parse can fill it; null is no
  // failure (GetExtraData then makes one).
  demuxer->extraData = MallocExtraData();
  demuxer->MoveTo(0);
  if (ParseAPEStream(demuxer->stream, demuxer->streamInfo, demuxer->extraData) <= 0) {
    FreeStreamInfo(demuxer);
    return 0;
  }
  demuxer->isOpen = 1;
  return 1;
}

void FreeStreamInfo(APEDemuxer* demuxer) {
  if (demuxer == nullptr) return;
  DestroyAPEStreamInfo(demuxer->streamInfo);
  demuxer->streamInfo = nullptr;
  demuxer->stream.handle = nullptr;
  demuxer->isOpen = 0;
  demuxer->timestampsPending = 1;
}

APEDemuxer* APE_CALL CreateDemuxer(HostStream stream, uint32_t /*unused8*/, uint32_t createParam,
                                   uint32_t /*unused10*/) {
  if (stream.handle == nullptr) return nullptr;
  APEDemuxer* demuxer = new APEDemuxer;
  if (demuxer == nullptr) return nullptr;
  if (OpenStream(demuxer, stream, createParam) != 1) {
    delete demuxer;
    return nullptr;
  }
  return demuxer;
}

ExtraDataRecord* APE_CALL GetExtraData(APEDemuxer* demuxer, uint32_t /*unused1*/) {
  if (demuxer == nullptr || demuxer->isOpen == 0) return nullptr;
  if (demuxer->stream.handle == nullptr) return nullptr;
  if (demuxer->extraData != nullptr) return demuxer->extraData;

  // The host gave no record when the stream was opened: make one and parse
  // the stream again to fill it. The record is the host's once handed out;
  // the demuxer never frees it.
  void* block = ModuleAllocate(1, sizeof(ExtraDataRecord));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(ExtraDataRecord));
  auto* record = static_cast<ExtraDataRecord*>(block);
  demuxer->extraData = record;

  APEStreamInfo* info = demuxer->streamInfo;
  ReleaseAPEStreamTables(info);
  if (ParseAPEStream(demuxer->stream, info, record) != 1) {
    // Whatever the failed parse left is not a table to serve packets from.
    ReleaseAPEStreamTables(info);
  }
  // The parse started the stream info over at frame 0; the position stays.
  demuxer->MoveTo(demuxer->nextFrame);
  return record;
}

uint32_t APE_CALL GetMaxPacketSize(APEDemuxer* demuxer) {
  if (demuxer == nullptr) return 0;
  if (demuxer->isOpen == 0) return 0xFFFFFFFF;
  const uint32_t count = FramesAvailable(*demuxer);
  if (static_cast<int32_t>(count) <= 0) return 0;
  const APEFrameEntry* frames = demuxer->streamInfo->frames;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t packet = frames[i].size + kPacketPrefixSize;
    if (packet > largest) largest = packet;
  }
  return largest;
}

int32_t DeliverFramePacket(const HostStream& stream, const APEStreamInfo& info, const APEFrameEntry& frame, bool last,
                           DemuxPacket* packet) {
  const uint64_t position = static_cast<uint64_t>(frame.position);
  stream.seek(stream.handle, static_cast<uint32_t>(position), static_cast<int32_t>(position >> 32), SeekFromStart);

  uint8_t* buffer = packet->buffer;
  StoreU32LE(buffer, last ? info.finalFrameBlockCount : info.blocksPerFrame);
  StoreU32LE(buffer + 4, static_cast<uint32_t>(frame.skip));

  // Straight into the host's buffer, behind the prefix.
  const int32_t got = stream.read(stream.handle, buffer + kPacketPrefixSize, frame.size);
  const int32_t wanted = static_cast<int32_t>(frame.size);
  // A short read fails and the next call tries the same frame again, except
  // in the last frame: the old layout records no frame data length, so its
  // size is only an upper bound, and a stream that ends inside it has
  // delivered the whole frame.
  if (got < wanted && !(last && got >= 1)) return 0;
  const uint32_t delivered = got < wanted ? static_cast<uint32_t>(got) : frame.size;
  packet->length = delivered + kPacketPrefixSize;
  return 1;
}

int32_t APE_CALL ReadPacket(APEDemuxer* demuxer, DemuxPacket* packet, uint32_t /*unused2*/) {
  if (demuxer == nullptr || packet == nullptr || packet->buffer == nullptr) return 0;
  const uint32_t count = FramesAvailable(*demuxer);
  const uint32_t index = demuxer->nextFrame;
  if (index >= count) return 0;

  APEStreamInfo* info = demuxer->streamInfo;
  const APEFrameEntry& frame = info->frames[index];
  if (DeliverFramePacket(demuxer->stream, *info, frame, index == count - 1, packet) == 0) return 0;

  const int64_t timestamp = demuxer->timestampsPending != 0 ? frame.timestamp : -1;
  demuxer->timestampsPending = 0;
  packet->timestampA = timestamp;
  packet->timestampB = timestamp;
  demuxer->MoveTo(index + 1);
  return 1;
}

int64_t APE_CALL SeekToTime(APEDemuxer* demuxer, int64_t target, uint32_t /*unused3*/, uint32_t /*unused4*/) {
  if (demuxer == nullptr) return 0;
  const uint32_t count = FramesAvailable(*demuxer);
  // No frame to land on: nothing moves.
  if (count == 0) return 0;
  APEStreamInfo* info = demuxer->streamInfo;
  const uint32_t chosen = ChooseSeekFrame(info->frames, count, APEFrameDuration(info->blocksPerFrame), target);
  demuxer->MoveTo(chosen);
  demuxer->timestampsPending = 1;
  return info->frames[chosen].timestamp;
}

void APE_CALL ReleaseDemuxer(APEDemuxer* demuxer) { delete demuxer; }
