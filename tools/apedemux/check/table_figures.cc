#include "tools/apedemux/check/table_figures.h"

#include <algorithm>

#include "tools/apedemux/hosting/core_parse.h"

TableFigures TableFiguresOf(const APEStreamInfo& s) {
  TableFigures t;
  t.frames = s.totalFrames;
  t.sampleRate = s.sampleRate;
  for (uint32_t i = 0; i < s.totalFrames; ++i) {
    const APEFrameEntry& e = s.frames[i];
    t.largestPosition = std::max(t.largestPosition, static_cast<uint64_t>(e.position));
    t.largestSize = std::max(t.largestSize, e.size);
    t.mostBlocks = std::max(t.mostBlocks, e.blockCount);
  }
  if (s.totalFrames > 0) {
    t.largestPacket = static_cast<uint64_t>(t.largestSize) + kPacketPrefixSize;
    t.lastTimestamp = s.frames[s.totalFrames - 1].timestamp;
    t.lastFirstBlock = FirstBlock(s, s.totalFrames - 1);
  }
  return t;
}
