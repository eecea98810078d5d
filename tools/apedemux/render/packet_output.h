// One packet as the packets and seek commands show it: the cells of its
// table row and its JSON object. (Why no packet came is a Failure, in
// failure_output.h's words.)
#ifndef TOOLS_APEDEMUX_RENDER_PACKET_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_PACKET_OUTPUT_H

#include <string>
#include <vector>

#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/result/packet_facts.h"

// The columns PacketCells fills, in order.
std::vector<std::string> PacketColumns();
// length, blocks, skip, timestamp (or "-"), crc32.
std::vector<std::string> PacketCells(const PacketFacts& packet);
// The same cells when no packet came.
std::vector<std::string> NoPacketCells();
// {"lengthBytes", "blockCount", "skipBytes", "timestampTicks" (null when the
// packet carries none), "crc32"}.
Json PacketJson(const PacketFacts& packet);

#endif  // TOOLS_APEDEMUX_RENDER_PACKET_OUTPUT_H
