// The width of the terminal that standard error is on.
#ifndef TOOLS_APEDEMUX_PLATFORM_TERMINAL_WIDTH_H
#define TOOLS_APEDEMUX_PLATFORM_TERMINAL_WIDTH_H

// Its columns, asked of the terminal at each call, so that a window resized
// between two calls is seen at the second. Where standard error is no
// terminal, or one that tells no size, the columns that COLUMNS names (a
// positive number), else 80. Never 0.
unsigned TerminalWidth();

#endif  // TOOLS_APEDEMUX_PLATFORM_TERMINAL_WIDTH_H
