// What seek found for each target, as plain values. Its words are
// seek_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_SEEK_RESULT_H
#define TOOLS_APEDEMUX_RESULT_SEEK_RESULT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/packet_facts.h"
#include "tools/apedemux/result/seek_target.h"

// One target's result: the frame chosen, the timestamp returned and the
// packet that follows (nothing when none came, or no frame was there).
struct SeekRow {
  SeekTarget target;
  std::optional<uint32_t> frame;
  int64_t returned = 0;
  uint64_t firstBlock = 0;
  std::optional<PacketFacts> packet;
};

struct SeekResult {
  std::string file;
  uint32_t sampleRate = 0;
  std::vector<SeekRow> rows;
  std::vector<Failure> failures;
};

#endif  // TOOLS_APEDEMUX_RESULT_SEEK_RESULT_H
