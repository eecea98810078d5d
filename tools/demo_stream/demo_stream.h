// The demo stream that scripts/run shows and the tool's tests read: a small,
// well-formed stream of the new layout, made by the fixture writer, whose
// frames are not on the 4-byte grid (so packets carry skips) and whose bytes
// differ from frame to frame (so the CRC-32s do). It stores the MD5 of its
// bytes, as an encoder does.
#ifndef TOOLS_DEMO_STREAM_DEMO_STREAM_H
#define TOOLS_DEMO_STREAM_DEMO_STREAM_H

#include <string>

#include "support/ape_fixture.h"

ApeFixture DemoStreamFixture();
Bytes DemoStream();

// A well-formed stream of |frames| frames of |frameBytes| pseudo-random bytes
// each, with its MD5: the benchmarks' large files.
Bytes PseudoRandomStream(uint32_t frames, uint32_t frameBytes);

// Writes to |path| a stream of |frames| frames of |frameBytes| bytes each,
// held nowhere: the descriptor, header and seek table are written, and the
// file is then extended over the frame data, which the file system keeps as
// a hole where it can (zero bytes that take no room). Its seek table holds
// 32-bit offsets as an encoder writes them, so past 4 GiB they wrap; it
// stores no MD5 (all zero). False, with errno, when the file cannot be
// written.
bool WriteSparseStream(const std::string& path, uint32_t frames, uint32_t frameBytes);

#endif  // TOOLS_DEMO_STREAM_DEMO_STREAM_H
