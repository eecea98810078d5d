/*
 * Turns one packet's facts into table cells or a JSON object; the cell functions keep the same
 * five columns in the same order, so a caller can append them to a row of its own.
 */
#include "tools/apedemux/render/packet_output.h"

#include "tools/apedemux/render/numbers.h"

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
  // A timestamp of -1 means the packet has none: null here, "-" in the cells.
  if (p.timestamp == -1) {
    j["timestampTicks"] = nullptr;
  } else {
    j["timestampTicks"] = p.timestamp;
  }
  j["crc32"] = Crc32Text(p.crc32);
  return j;
}
