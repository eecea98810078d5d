// Bytes written to standard output as the system takes them: whole, also
// where standard output is non-blocking, and never past a signal that
// stops the run while the reader takes nothing. The platform layer uses only
// the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_OUTPUT_WRITE_H
#define TOOLS_APEDEMUX_PLATFORM_OUTPUT_WRITE_H

#include <cstddef>

#include "tools/apedemux/platform/system_error.h"

// How a write to standard output went: every byte written, or |written| of
// them and why not: the system's error, or that a signal stopped the run
// (Interrupted()) and the reader took no more in the moment it was given.
struct OutputWrite {
  size_t written = 0;
  bool done = false;
  bool interrupted = false;
  SystemError error;  // when neither done nor interrupted
};

// Writes |size| bytes of |data| to standard output, as they are. A
// non-blocking standard output (one a parent left so) is waited on until it
// takes more, never an error. Once Interrupted() is true, the reader is
// given a quarter of a second in all, from the first wait of the run, to
// take what is still to come (the lines, the summary, the JSON document's
// end) before the write gives up: a blocked write returns when the signal
// comes, and no write waits for a reader that has stopped reading past that.
OutputWrite WriteStandardOutput(const char* data, size_t size);

#endif  // TOOLS_APEDEMUX_PLATFORM_OUTPUT_WRITE_H
