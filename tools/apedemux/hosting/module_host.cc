/*
 * Drives the linked module through its registration arrays, as a host would, and copies what it
 * answers into the tool's own types. The Find functions pick the entry, ProbeThroughEntry makes
 * one probe, and a HostDemuxer holds an open demuxer from Create until its destructor releases it
 * through the same entry. Calls through an entry run inside a SessionRecordScope on the caller's
 * records. Packets land in one buffer that is sized at the first Read and reused after that.
 */
#include "tools/apedemux/hosting/module_host.h"

#include <zlib.h>

#include <cstring>

#include "ape/byte_reader.h"
#include "demux/demuxer.h"
#include "host/host_records.h"

namespace {

// Only an entry whose bytes are all zero ends the array. One that merely lacks its probe callback
// is skipped by the search, which goes on behind it.
bool IsEndOfArray(const FileInfoSupportEntry& e) {
  static const FileInfoSupportEntry kZero{};
  return std::memcmp(&e, &kZero, sizeof e) == 0;
}

bool IsEndOfArray(const DemuxInfoEntry& e) {
  static const DemuxInfoEntry kZero{};
  return std::memcmp(&e, &kZero, sizeof e) == 0;
}

// A NUL-terminated UTF-16 text of at most |units| code units, as UTF-8.
std::string Utf8(const uint16_t* text, size_t units) {
  std::string out;
  for (size_t i = 0; i < units && text[i] != 0; ++i) {
    uint32_t c = text[i];
    // A high surrogate counts as half of a pair only when a low one follows within the limit. D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra step of i passes over the
    // second unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the OR: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3
      // A9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

const FileInfoSupportEntry* FindFileInfoEntry() {
  for (const FileInfoSupportEntry* e = GetFileInfoSupport(); e != nullptr && !IsEndOfArray(*e); ++e) {
    if (e->fourCC == kAPEFourCC && e->probe != nullptr) return e;
  }
  return nullptr;
}

const DemuxInfoEntry* FindDemuxEntry() {
  for (const DemuxInfoEntry* e = GetDemuxInfoArray(); e != nullptr && !IsEndOfArray(*e); ++e) {
    if (e->fourCC == kAPEFourCC && e->createDemuxer != nullptr) return e;
  }
  return nullptr;
}

std::optional<ProbeFacts> ProbeThroughEntry(const FileInfoSupportEntry& entry, HostStream stream,
                                            SessionRecords* records) {
  const SessionRecordScope scope(records);
  const MediaFileInfo* info = entry.probe(stream);
  if (info == nullptr) return std::nullopt;
  ProbeFacts facts;
  facts.fourCC = info->fourCC;
  facts.name = Utf8(info->name, sizeof info->name / sizeof info->name[0]);
  facts.description = Utf8(info->description, sizeof info->description / sizeof info->description[0]);
  facts.duration = info->duration;
  const MfiProgram* program = info->program;
  const MfiStream* s = program != nullptr ? program->stream : nullptr;
  // A record without a program or stream still yields facts; these four fields then keep what
  // ProbeFacts starts them with.
  if (s != nullptr) {
    facts.bitRate = s->bitRate;
    facts.sampleRate = s->sampleRate;
    facts.channels = s->channelCount;
    facts.bitsPerSample = s->bitsPerSample;
  }
  return facts;
}

std::unique_ptr<HostDemuxer> HostDemuxer::Create(const DemuxInfoEntry& entry, HostStream stream,
                                                 uint64_t streamSize, SessionRecords* records) {
  const SessionRecordScope scope(records);
  APEDemuxer* demuxer = entry.createDemuxer(stream, 0, 0, 0);
  if (demuxer == nullptr) return nullptr;
  return std::unique_ptr<HostDemuxer>(new HostDemuxer(entry, demuxer, streamSize, records));
}

HostDemuxer::~HostDemuxer() {
  const SessionRecordScope scope(records_);
  entry_.releaseDemuxer(demuxer_);
}

uint32_t HostDemuxer::MaxPacketSize() const {
  const SessionRecordScope scope(records_);
  return entry_.getMaxPacketSize(demuxer_);
}

std::vector<uint8_t> HostDemuxer::ExtraData() {
  const SessionRecordScope scope(records_);
  const ExtraDataRecord* record = entry_.getExtraData(demuxer_, 0);
  if (record == nullptr || record->data == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(record->data);
  // The bytes are copied, so the caller's vector does not depend on the module's record.
  return std::vector<uint8_t>(bytes, bytes + record->length);
}

std::optional<PacketFacts> HostDemuxer::Read(std::vector<uint8_t>* bytes) {
  if (buffer_.empty()) {
    // The host sizes its buffer once, from GetMaxPacketSize; the module never
    // checks it. A demuxer without frames reports 0 and delivers nothing.
    uint64_t size = MaxPacketSize();
    // A size of 0xFFFFFFFF, or one above the whole stream plus a prefix, is cut to that sum, so a
    // huge reported maximum does not become a huge allocation.
    if (size == 0xFFFFFFFFu || size > streamSize_ + kPacketPrefixSize) size = streamSize_ + kPacketPrefixSize;
    // At least a prefix is allocated even for a reported 0. PacketFactsOf can then always load its
    // two prefix fields, and the buffer is not empty at the next Read.
    buffer_.assign(size < kPacketPrefixSize ? kPacketPrefixSize : static_cast<size_t>(size), 0);
  }
  DemuxPacket packet{};
  packet.buffer = buffer_.data();
  // MaxPacketSize has already closed its own scope here, so the two do not nest.
  const SessionRecordScope scope(records_);
  if (entry_.readPacket(demuxer_, &packet, 0) == 0) return std::nullopt;
  const PacketFacts facts = PacketFactsOf(packet, buffer_);
  if (bytes != nullptr) {
    const uint32_t length = packet.length <= buffer_.size() ? packet.length : static_cast<uint32_t>(buffer_.size());
    bytes->assign(buffer_.begin(), buffer_.begin() + length);
  }
  return facts;
}

PacketFacts PacketFactsOf(const DemuxPacket& packet, const std::vector<uint8_t>& buffer) {
  // A length past the buffer would be the module's fault; never look past it.
  const uint32_t length = packet.length <= buffer.size() ? packet.length : static_cast<uint32_t>(buffer.size());
  PacketFacts facts;
  // The length is kept as the module reported it, not clamped, so a caller can still see one that
  // exceeds the buffer.
  facts.length = packet.length;
  facts.blockCount = LoadU32LE(buffer.data());
  facts.skip = static_cast<int32_t>(LoadU32LE(buffer.data() + 4));
  facts.timestamp = packet.timestampA;
  // A packet shorter than the prefix has an empty body; a plain subtraction would wrap to a huge
  // unsigned count.
  const uint32_t body = length >= kPacketPrefixSize ? length - kPacketPrefixSize : 0;
  // The checksum covers the body only, so block count and skip do not affect it. An empty body
  // gives 0.
  facts.crc32 = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), buffer.data() + kPacketPrefixSize, body));
  return facts;
}

int64_t HostDemuxer::SeekTo(int64_t target) {
  const SessionRecordScope scope(records_);
  return entry_.seekToTime(demuxer_, target, 0, 0);
}
