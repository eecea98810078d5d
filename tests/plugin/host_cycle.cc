/*
 * Runs one stream through probe and demuxer and logs each outcome as text, so that two runs can be
 * compared as strings. Probe and demuxer each get their own MemoryStream over the same bytes, so
 * neither depends on where the other left the position. A refused probe doesn't end the cycle; a
 * refused demuxer does, with the text so far.
 */
#include "tests/plugin/host_cycle.h"

#include <cstring>
#include <sstream>

#include "host/host_library.h"
#include "host/host_records.h"
#include "support/memory_stream.h"

namespace {

// FNV-1a, 64 bits: a packet's bytes in a few characters.
uint64_t Hash(const uint8_t* bytes, size_t count) {
  // FNV's offset basis, which is also the result for zero bytes; the products wrap modulo 2^64.
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

uint32_t WordAt(const uint8_t* at) {
  uint32_t word;
  std::memcpy(&word, at, 4);
  return word;
}

// Stops after |most| packets or at the first result other than 1, which is logged as the end.
void ReadPackets(const DemuxInfoEntry& d, APEDemuxer* demuxer, std::vector<uint8_t>& buffer, int most,
                 std::ostringstream& out) {
  for (int i = 0; i < most; ++i) {
    DemuxPacket packet{};
    packet.buffer = buffer.data();
    if (d.readPacket(demuxer, &packet, 0) != 1) {
      out << "  end\n";
      return;
    }
    out << "  packet " << packet.length << " at " << packet.timestampA << "/" << packet.timestampB;
    // Checked before anything is read: below 8 the subtraction would wrap, and above the buffer's
    // size the hash would run past it.
    if (packet.length >= 8 && packet.length <= buffer.size()) {
      out << " blocks " << WordAt(buffer.data()) << " skip " << WordAt(buffer.data() + 4) << " hash " << std::hex
          << Hash(buffer.data() + 8, packet.length - 8) << std::dec;
    } else {
      out << " outside the buffer of " << buffer.size();
    }
    out << "\n";
  }
}

}  // namespace

std::string HostCycle(const ModuleEntries& module, const std::vector<uint8_t>& stream,
                      const ExtraDataRecord** extraData) {
  std::ostringstream out;
  // Cleared first, so that the early return for a refused demuxer leaves null.
  if (extraData != nullptr) *extraData = nullptr;
  MemoryStream probed(stream);
  const MediaFileInfo* info = module.file->probe(probed.AsHostStream());
  if (info == nullptr) {
    out << "probe refused\n";
  } else {
    const MfiStream* s = info->program->stream;
    out << "probe " << info->duration << " s, " << info->program->bitRate << " bit/s, " << s->sampleRate << " Hz, "
        << s->channelCount << " channels, " << s->bitsPerSample << " bits\n";
  }

  const DemuxInfoEntry& d = *module.demux;
  MemoryStream read(stream);
  APEDemuxer* demuxer = d.createDemuxer(read.AsHostStream(), 0, 0, 0);
  if (demuxer == nullptr) {
    out << "demuxer refused\n";
    return out.str();
  }
  const ExtraDataRecord* extra = d.getExtraData(demuxer, 0);
  if (extraData != nullptr) *extraData = extra;
  out << "extra data";
  if (extra != nullptr && extra->data != nullptr) {
    // The cast to int prints numbers, not characters.
    for (uint32_t i = 0; i < extra->length && i < 16; ++i) out << " " << int{static_cast<const uint8_t*>(extra->data)[i]};
  }
  out << "\n";
  std::vector<uint8_t> buffer(d.getMaxPacketSize(demuxer));
  // The soak looks for "packet " with its space, which this line must not contain.
  out << "packets up to " << buffer.size() << "\n";
  // The cap of 1048576 packets ends the loop even if the module never reports an end.
  ReadPackets(d, demuxer, buffer, 1 << 20, out);
  // The end, the start, a frame's middle, before the start and far beyond.
  for (int64_t target : {int64_t{1} << 40, int64_t{0}, int64_t{24000000}, int64_t{-5}, int64_t{16000001}}) {
    out << "seek " << target << " -> " << d.seekToTime(demuxer, target, 0, 0) << "\n";
    ReadPackets(d, demuxer, buffer, 2, out);
  }
  d.releaseDemuxer(demuxer);
  return out.str();
}
