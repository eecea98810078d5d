/*
 * Shows a packet as table cells or JSON and words the failure when none came. PacketColumns,
 * PacketCells and NoPacketCells must keep the same number and order of entries, since they meet in
 * one table.
 */
#include "tools/apedemux/packet_output.h"

#include "tools/apedemux/session.h"

std::vector<std::string> PacketColumns() { return {"length", "blocks", "skip", "timestamp", "crc32"}; }

std::vector<std::string> PacketCells(const PacketFacts& p) {
  return {std::to_string(p.length), std::to_string(p.blockCount), std::to_string(p.skip),
          p.timestamp == -1 ? "-" : std::to_string(p.timestamp), Crc32Text(p.crc32)};
}

std::vector<std::string> NoPacketCells() { return {"-", "-", "-", "-", "-"}; }

Json PacketJson(const PacketFacts& p) {
  Json j;
  j["lengthBytes"] = p.length;
  j["blockCount"] = p.blockCount;
  j["skipBytes"] = p.skip;
  if (p.timestamp == -1) {
    j["timestampTicks"] = nullptr;
  } else {
    j["timestampTicks"] = p.timestamp;
  }
  j["crc32"] = Crc32Text(p.crc32);
  return j;
}

Failure ShortPacketFailure(const APEStreamInfo& s, uint64_t fileSize, uint32_t frame, const std::string& what) {
  const std::string intro = what + " could not be read: ";
  // Past the last frame there is no entry to quote and no offset to give. The test also guards the
  // index into |frames| below.
  if (frame >= s.totalFrames) return {"packetRead", intro + "ReadPacket returned 0", std::nullopt};
  const APEFrameEntry& e = s.frames[frame];
  const uint64_t start = static_cast<uint64_t>(e.position);
  // |end| is one past the frame's last byte, so a frame ending exactly at the file's size still
  // fits.
  const uint64_t end = start + e.size;
  const std::string range =
      "frame " + std::to_string(frame) + " (bytes " + std::to_string(start) + " to " + std::to_string(end) + ")";
  if (end > fileSize) {
    return {"packetRead", intro + range + " runs past the end of the file (" + std::to_string(fileSize) + " bytes)",
            start};
  }
  return {"packetRead", intro + "the read of " + range + " came back short", start};
}

Failure ShortPacketFailure(const APEStreamInfo& s, const FileStream& file, uint32_t frame, const std::string& what) {
  // A recorded read fault is the real cause, so it goes before any reasoning from the frame's
  // position.
  if (file.fault()) return ReadFailure(*file.fault());
  return ShortPacketFailure(s, file.size(), frame, what);
}
