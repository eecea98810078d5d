// What the text tables of frames and packets need to know of a frame table
// before its first row, so that every row is printed as soon as it is made:
// its size, its rate, and the largest figure of each column.
#ifndef TOOLS_APEDEMUX_RESULT_TABLE_FIGURES_H
#define TOOLS_APEDEMUX_RESULT_TABLE_FIGURES_H

#include <cstdint>

struct TableFigures {
  uint32_t frames = 0;
  uint32_t sampleRate = 0;
  uint64_t largestPosition = 0;
  uint32_t largestSize = 0;
  uint64_t largestPacket = 0;  // a packet is at most its frame's size plus the prefix
  uint32_t mostBlocks = 0;
  int64_t lastTimestamp = 0;    // the last frame's
  uint64_t lastFirstBlock = 0;  // the block the last frame starts with
};

#endif  // TOOLS_APEDEMUX_RESULT_TABLE_FIGURES_H
