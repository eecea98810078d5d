// The widths of the frames and packets tables' columns, the widest cell
// each can hold, known from the table's figures before its first row.
#ifndef TOOLS_APEDEMUX_RENDER_TABLE_WIDTHS_H
#define TOOLS_APEDEMUX_RENDER_TABLE_WIDTHS_H

#include <cstddef>
#include <vector>

#include "tools/apedemux/result/table_figures.h"

// frame, position, size, skip, blocks, timestamp, module-s, audio-s.
std::vector<size_t> FramesTableWidths(const TableFigures& t);
// packet, length, blocks, skip, timestamp, crc32, audio-s.
std::vector<size_t> PacketsTableWidths(const TableFigures& t);

#endif  // TOOLS_APEDEMUX_RENDER_TABLE_WIDTHS_H
