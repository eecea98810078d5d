// Why no packet came for a frame, called directly: a frame that runs past
// the end of the file, one that ends exactly there (then the read itself came
// back short), and a frame the stream does not hold.
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/check/session.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

struct ShortPacketCase {
  const char* name;
  uint64_t fileSize;
  uint32_t frame;
  const char* message;
  std::optional<uint64_t> offset;
};

// Two frames: bytes 88 to 188, then 188 to 288.
const ShortPacketCase kShortPackets[] = {
    {"ends a byte past the file", 287, 1,
     "packet 1 could not be read: frame 1 (bytes 188 to 288) runs past the end of the file (287 bytes)", 188},
    {"ends where the file ends", 288, 1, "packet 1 could not be read: the read of frame 1 (bytes 188 to 288) came back short",
     188},
    {"ends before the file ends", 1000, 0,
     "packet 0 could not be read: the read of frame 0 (bytes 88 to 188) came back short", 88},
    {"no such frame", 288, 2, "packet 2 could not be read: ReadPacket returned 0", std::nullopt},
};

TEST(ShortPacketFailure, SaysWhyTheFrameCouldNotBeRead) {
  APEFrameEntry frames[2] = {};
  frames[0].position = 88;
  frames[0].size = 100;
  frames[1].position = 188;
  frames[1].size = 100;
  APEStreamInfo s{};
  s.frames = frames;
  s.totalFrames = 2;
  for (const ShortPacketCase& c : kShortPackets) {
    SCOPED_TRACE(c.name);
    const Failure f = ShortPacketFailure(s, c.fileSize, c.frame);
    EXPECT_EQ(FailureCheck(f), "packetRead");
    EXPECT_EQ(FailureText(f), c.message);
    EXPECT_EQ(f.offset, c.offset);
  }
}

}  // namespace
