#include "tools/apedemux/render/table_widths.h"

#include "tools/apedemux/render/numbers.h"

namespace {

// The last index's digits.
size_t IndexWidth(const TableFigures& t) { return Digits(t.frames > 0 ? t.frames - 1 : 0); }

// The last frame's start in seconds at the stream's rate, the longest.
size_t AudioSecondsWidth(const TableFigures& t) { return BlocksAsSeconds(t.lastFirstBlock, t.sampleRate).size(); }

}  // namespace

std::vector<size_t> FramesTableWidths(const TableFigures& t) {
  std::vector<size_t> widths(8, 0);
  widths[0] = IndexWidth(t);
  if (t.frames == 0) return widths;
  widths[1] = Digits(t.largestPosition);
  widths[2] = Digits(t.largestSize);
  widths[4] = Digits(t.mostBlocks);
  widths[5] = Digits(static_cast<uint64_t>(t.lastTimestamp));
  widths[6] = Digits(static_cast<uint64_t>(t.lastTimestamp) / 10000000) + 8;  // at most seven decimals
  widths[7] = AudioSecondsWidth(t);
  return widths;
}

std::vector<size_t> PacketsTableWidths(const TableFigures& t) {
  std::vector<size_t> widths(7, 0);
  if (t.frames == 0) return widths;
  widths[0] = IndexWidth(t);
  widths[1] = Digits(t.largestPacket);
  widths[2] = Digits(t.mostBlocks);
  widths[5] = 8;  // a CRC-32 in hex
  widths[6] = AudioSecondsWidth(t);
  return widths;
}
