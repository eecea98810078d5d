// What packets shows, as plain values, in three parts that come one after
// another: the head, known once the demuxer is open; one row a packet, each
// shown as it comes (the first row of a 10^7-frame table need not wait for
// the last); the end. Their words are packets_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_PACKETS_RESULT_H
#define TOOLS_APEDEMUX_RESULT_PACKETS_RESULT_H

#include <cstdint>
#include <optional>
#include <string>

#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/file_layout.h"
#include "tools/apedemux/result/packet_facts.h"
#include "tools/apedemux/result/table_figures.h"

struct PacketsHead {
  std::string file;
  TableFigures table;
  std::string outDir;  // empty: no packet files
  FileLayout layout;   // truncated when layout.truncatedBy is not 0
};

struct PacketRow {
  uint32_t index = 0;
  PacketFacts facts;
  uint64_t firstBlock = 0;
};

struct PacketsEnd {
  uint32_t delivered = 0;
  uint64_t bytes = 0;
  bool interrupted = false;
  std::optional<Failure> failure;
};

#endif  // TOOLS_APEDEMUX_RESULT_PACKETS_RESULT_H
