#include "tools/demo_stream/demo_stream.h"

#include <algorithm>

#include "tools/md5/stream_md5.h"

ApeFixture DemoStreamFixture() {
  ApeFixture f;
  f.version = 3990;
  f.compressionLevel = 2000;
  f.channelCount = 2;
  f.bitsPerSample = 16;
  f.sampleRate = 44100;
  f.blocksPerFrame = 73728;  // 1.6 s a frame
  f.finalFrameBlockCount = 2600;
  uint32_t seed = 0x41504521;
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t size = 1500 + (i * 317) % 400 + i % 3;
    Bytes frame(size);
    for (uint8_t& b : frame) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
    f.frames.push_back(frame);
  }
  // The checksum as an encoder stores it, so that verify finds it matching.
  const std::optional<Md5Digest> md5 = StreamMd5Of(f.Build());
  if (md5) std::copy(md5->begin(), md5->end(), f.md5);
  return f;
}

Bytes DemoStream() { return DemoStreamFixture().Build(); }

Bytes GeneratedStream(uint32_t frames, uint32_t frameBytes) {
  ApeFixture f;
  f.finalFrameBlockCount = 1000;
  uint32_t seed = 0x41504521;
  f.frames.resize(frames);
  for (Bytes& frame : f.frames) {
    frame.resize(frameBytes);
    for (uint8_t& b : frame) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(seed >> 24);
    }
  }
  Bytes bytes = f.Build();
  f.frames.clear();
  const std::optional<Md5Digest> md5 = StreamMd5Of(bytes);
  if (md5) std::copy(md5->begin(), md5->end(), bytes.begin() + 36);
  return bytes;
}
