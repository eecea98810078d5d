/*
 * Builds in memory the named byte images the tool is run on, sound streams first, then damaged or
 * refused ones. Variants start from a fixture whose fields are changed before Build turns it into
 * bytes, or from the finished demo bytes, cut or prefixed. The golden outputs depend on these
 * exact sizes and offsets.
 */
#include "tests/tools/fixtures.h"

#include "ape/stream_info.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

// Works on its own copy, so the demo bytes stay whole for later fixtures. A length above the size
// would append zeros instead of cutting.
Bytes Cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

}  // namespace

std::vector<ToolFixture> ToolFixtures() {
  std::vector<ToolFixture> out;
  const Bytes demo = DemoStream();
  out.push_back({"demo.ape", demo});

  ApeFixture old = ApeFixture::OldLayout(3, 1001);
  old.formatFlags = 4 | 16;  // a peak level, then a seek-table element count
  old.finalFrameBlockCount = 5000;
  out.push_back({"old.ape", old.Build()});

  out.push_back({"one-frame.ape", ApeFixture::NewLayout(1, 999).Build()});
  out.push_back({"no-frames.ape", ApeFixture::NewLayout(0, 0).Build()});

  out.push_back({"not-ape.bin", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}});
  // A bare ten-byte tag header with size zero, so the stream begins at offset 10.
  Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  id3.insert(id3.end(), demo.begin(), demo.end());
  out.push_back({"id3-in-front.ape", id3});

  ApeFixture v3900 = ApeFixture::OldLayout(2, 100);
  v3900.version = 3900;
  out.push_back({"version-3900.ape", v3900.Build()});
  // One past the highest version taken, 3990.
  ApeFixture v3991 = ApeFixture::NewLayout(2, 100);
  v3991.version = 3991;
  out.push_back({"version-3991.ape", v3991.Build()});

  out.push_back({"tiny.ape", Bytes{'M', 'A'}});
  out.push_back({"short-header.ape", Cut(demo, 40)});
  out.push_back({"short-seek-table.ape", Cut(demo, 82)});

  ApeFixture many = ApeFixture::NewLayout(2, 100);
  many.totalFrames = kMaxTotalFrames + 1;
  out.push_back({"too-many-frames.ape", many.Build()});

  ApeFixture shortTable = DemoStreamFixture();
  const std::vector<uint32_t> all = shortTable.FrameOffsets();
  // The frame count stays as it was, so the table has fewer entries than frames.
  shortTable.seekTable = std::vector<uint32_t>(all.begin(), all.begin() + 3);
  out.push_back({"seek-table-too-short.ape", shortTable.Build()});

  ApeFixture decreasing = DemoStreamFixture();
  std::vector<uint32_t> offsets = decreasing.FrameOffsets();
  offsets[4] = offsets[2] - 1;  // frame 4 before frame 3
  offsets[7] = 200;             // frame 7 before frame 6
  decreasing.seekTable = offsets;
  out.push_back({"decreasing.ape", decreasing.Build()});

  out.push_back({"cut-frames.ape", Cut(demo, kCutFramesLength)});

  // Frame 0 claims nearly 2 GiB: a host that sized its buffer by
  // GetMaxPacketSize alone would need all of it for a file of a few bytes.
  ApeFixture huge = ApeFixture::NewLayout(3, 100);
  std::vector<uint32_t> far = huge.FrameOffsets();
  // Entry 0 stays at 88, so frame 0 spans 88 to 2147483392 in a 388-byte file.
  far[1] = 0x7FFFFF00;
  far[2] = 0x7FFFFF10;
  huge.seekTable = far;
  out.push_back({"huge-frame.ape", huge.Build()});
  return out;
}
