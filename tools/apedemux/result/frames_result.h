// What frames shows, as plain values: the head, known once the core has
// parsed the file, then one row a frame, made from the frame table as it is
// shown (a 10^7-frame table is never copied). Their words are
// frames_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_FRAMES_RESULT_H
#define TOOLS_APEDEMUX_RESULT_FRAMES_RESULT_H

#include <cstdint>
#include <string>

#include "ape/stream_info.h"
#include "tools/apedemux/result/file_layout.h"
#include "tools/apedemux/result/table_figures.h"

struct FramesHead {
  std::string file;
  TableFigures table;
  FileLayout layout;  // truncated when layout.truncatedBy is not 0
};

struct FrameRow {
  uint32_t index = 0;
  APEFrameEntry entry{};  // the frame table's entry, as the core made it
  uint64_t firstBlock = 0;
};

#endif  // TOOLS_APEDEMUX_RESULT_FRAMES_RESULT_H
