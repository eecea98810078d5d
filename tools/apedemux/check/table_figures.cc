/*
 * Folds a stream's frames into running maxima, one frame a call, so the largest values need no
 * second pass.
 */
#include "tools/apedemux/check/table_figures.h"

#include <algorithm>

#include "tools/apedemux/hosting/core_parse.h"

TableFigures FiguresBeforeTheFrames(const APEStreamInfo& s) {
  TableFigures t;
  t.frames = s.totalFrames;
  t.sampleRate = s.sampleRate;
  return t;
}

void AddFrameFigures(const APEStreamInfo& s, uint32_t i, const APEFrameEntry& e, TableFigures* t) {
  t->largestPosition = std::max(t->largestPosition, static_cast<uint64_t>(e.position));
  t->largestSize = std::max(t->largestSize, e.size);
  t->mostBlocks = std::max(t->mostBlocks, e.blockCount);
  // Frames must come in order: largestSize is final only here, at i = totalFrames - 1.
  if (i + 1 == s.totalFrames) {
    // Widened before the addition, so a size near its type's limit cannot wrap.
    t->largestPacket = static_cast<uint64_t>(t->largestSize) + kPacketPrefixSize;
    t->lastTimestamp = e.timestamp;
    t->lastFirstBlock = FirstBlock(s, i);
  }
}

TableFigures TableFiguresOf(const APEStreamInfo& s) {
  TableFigures t = FiguresBeforeTheFrames(s);
  // With zero frames the starting figures stand.
  for (uint32_t i = 0; i < s.totalFrames; ++i) AddFrameFigures(s, i, s.frames[i], &t);
  return t;
}
