// The demo stream that scripts/run shows and the tool's tests read: a small,
// well-formed stream of the new layout, made by the fixture writer, whose
// frames are not on the 4-byte grid (so packets carry skips) and whose bytes
// differ from frame to frame (so the CRC-32s do). It stores the MD5 of its
// bytes, as an encoder does.
#ifndef TOOLS_DEMO_STREAM_DEMO_STREAM_H
#define TOOLS_DEMO_STREAM_DEMO_STREAM_H

#include "support/ape_fixture.h"

ApeFixture DemoStreamFixture();
Bytes DemoStream();

// A well-formed stream of |frames| frames of |frameBytes| pseudo-random bytes
// each, with its MD5: the benchmarks' large files.
Bytes GeneratedStream(uint32_t frames, uint32_t frameBytes);

#endif  // TOOLS_DEMO_STREAM_DEMO_STREAM_H
