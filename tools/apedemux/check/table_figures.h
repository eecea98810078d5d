// The figures of a frame table that the frames and packets tables size their
// columns by (result/table_figures.h), from the table the parse built or
// frame by frame as a walk makes the frames.
#ifndef TOOLS_APEDEMUX_CHECK_TABLE_FIGURES_H
#define TOOLS_APEDEMUX_CHECK_TABLE_FIGURES_H

#include "ape/stream_info.h"
#include "tools/apedemux/result/table_figures.h"

// The figures of a stream before its first frame: |s| holds its header's
// fields.
TableFigures FiguresBeforeTheFrames(const APEStreamInfo& s);
// Frame |i| of |s|, |e|, taken into |*t|: frames in order, up to the last.
void AddFrameFigures(const APEStreamInfo& s, uint32_t i, const APEFrameEntry& e, TableFigures* t);

// |s| must hold its frame table (s.frames, s.totalFrames entries).
TableFigures TableFiguresOf(const APEStreamInfo& s);

#endif  // TOOLS_APEDEMUX_CHECK_TABLE_FIGURES_H
