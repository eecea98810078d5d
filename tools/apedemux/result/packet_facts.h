// One packet the module delivered, as plain values.
#ifndef TOOLS_APEDEMUX_RESULT_PACKET_FACTS_H
#define TOOLS_APEDEMUX_RESULT_PACKET_FACTS_H

#include <cstdint>

// One packet as ReadPacket delivered it.
struct PacketFacts {
  uint32_t length = 0;      // bytes, prefix included
  uint32_t blockCount = 0;  // prefix bytes 0 to 3
  int32_t skip = 0;         // prefix bytes 4 to 7
  int64_t timestamp = -1;   // -1 when the packet carries none
  uint32_t crc32 = 0;       // of the bytes after the prefix
};

#endif  // TOOLS_APEDEMUX_RESULT_PACKET_FACTS_H
