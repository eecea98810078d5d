// One packet as the packets and seek commands show it: the cells of its
// table row and its JSON object.
#ifndef TOOLS_APEDEMUX_PACKET_OUTPUT_H
#define TOOLS_APEDEMUX_PACKET_OUTPUT_H

#include <string>
#include <vector>

#include "ape/stream_info.h"
#include "tools/apedemux/core_parse.h"
#include "tools/apedemux/module_host.h"
#include "tools/apedemux/output.h"

// The columns PacketCells fills, in order.
std::vector<std::string> PacketColumns();
// length, blocks, skip, timestamp (or "-"), crc32.
std::vector<std::string> PacketCells(const PacketFacts& packet);
// The same cells when no packet came.
std::vector<std::string> NoPacketCells();
// {"lengthBytes", "blockCount", "skipBytes", "timestampTicks" (null when the
// packet carries none), "crc32"}.
Json PacketJson(const PacketFacts& packet);

// Why ReadPacket gave no packet for |frame| ("|what| could not be read: frame
// 5 (bytes 8388 to 10280) runs past the end of the file (9000 bytes)").
Failure ShortPacketFailure(const APEStreamInfo& s, uint64_t fileSize, uint32_t frame, const std::string& what);
// The same for a packet of |file|, unless a read of it failed: then that.
Failure ShortPacketFailure(const APEStreamInfo& s, const FileStream& file, uint32_t frame, const std::string& what);

#endif  // TOOLS_APEDEMUX_PACKET_OUTPUT_H
