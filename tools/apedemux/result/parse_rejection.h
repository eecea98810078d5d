// Why the core's parse turned a stream down, as plain values: the parse's
// report and the fields that explain it. failure_output.h puts it in words.
#ifndef TOOLS_APEDEMUX_RESULT_PARSE_REJECTION_H
#define TOOLS_APEDEMUX_RESULT_PARSE_REJECTION_H

#include <cstdint>
#include <optional>

#include "ape/parse.h"

struct ParseRejection {
  ParseReport report;        // the failure, its offset from the stream's start, the frame
  uint64_t base = 0;         // where the stream starts in the file
  uint64_t streamBytes = 0;  // from there to the end of the file
  // No signature at byte 0: the size of an ID3v2 tag that stands there.
  std::optional<uint64_t> id3v2InFront;
  uint16_t version = 0;  // read unsigned
  uint32_t frames = 0;
  uint32_t seekTableEntries = 0;
  // Offsets that decrease, when the seek table was read: the frame's stored
  // offset and the one of the frame before it.
  std::optional<uint32_t> frameOffset;
  uint32_t previousOffset = 0;
};

// The file offset the rejection concerns; none for a failure that lies in
// no byte (no memory, no handle).
std::optional<uint64_t> RejectionOffset(const ParseRejection& rejection);

#endif  // TOOLS_APEDEMUX_RESULT_PARSE_REJECTION_H
