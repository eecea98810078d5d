// The frame that a seek lands on.
//
// Every frame of a stream advances time by the same duration D (see
// APEFrameDuration), and the parse gives frame i the timestamp i x D in
// wrapping two's-complement arithmetic. The choice is that of an upward scan
// of the frame table:
//   - a target below 0 lands on frame 0;
//   - a target at or past the last frame's timestamp lands on the last frame;
//   - any other target lands on the first frame i whose span from its own
//     timestamp to the next frame's, both ends included, holds it. A target on
//     the boundary between frames k - 1 and k therefore lands on frame k - 1.
// While no timestamp wraps the choice follows from D alone, in constant time;
// only a table whose timestamps wrap (a crafted blocks-per-frame value) is
// scanned.
#ifndef DEMUX_SEEK_CHOICE_H
#define DEMUX_SEEK_CHOICE_H

#include <cstdint>

#include "ape/stream_info.h"

// |frames| holds |count| entries, at least one, with timestamps i x
// |frameDuration| as the parse writes them. Returns the index chosen.
uint32_t ChooseSeekFrame(const APEFrameEntry* frames, uint32_t count, int64_t frameDuration, int64_t target);

#endif  // DEMUX_SEEK_CHOICE_H
