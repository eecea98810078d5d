// The figures of a parsed frame table that the frames and packets tables
// size their columns by (result/table_figures.h).
#ifndef TOOLS_APEDEMUX_CHECK_TABLE_FIGURES_H
#define TOOLS_APEDEMUX_CHECK_TABLE_FIGURES_H

#include "ape/stream_info.h"
#include "tools/apedemux/result/table_figures.h"

// |s| must hold its frame table (s.frames, s.totalFrames entries).
TableFigures TableFiguresOf(const APEStreamInfo& s);

#endif  // TOOLS_APEDEMUX_CHECK_TABLE_FIGURES_H
