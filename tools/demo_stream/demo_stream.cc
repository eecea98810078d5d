/*
 * Makes streams through the fixture writer, two kinds in memory and one straight on disk. The
 * in-memory ones fill their frames from a generator with a fixed seed, so repeated runs give the
 * same bytes, and take their MD5 from a first build. The on-disk one builds just the head and
 * resizes the file over the frame data.
 */
#include "tools/demo_stream/demo_stream.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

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
    // Sizes differ by frame: 1500, 1818, 1736 and 1651 bytes for the first four.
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

Bytes PseudoRandomStream(uint32_t frames, uint32_t frameBytes) {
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
  // The built bytes already hold the frames, so this copy goes before the hashing.
  f.frames.clear();
  StoreStreamMd5(&bytes);
  return bytes;
}

bool WriteSparseStream(const std::string& path, uint32_t frames, uint32_t frameBytes) {
  ApeFixture f;
  f.finalFrameBlockCount = 1000;
  f.totalFrames = frames;
  const uint64_t dataBytes = static_cast<uint64_t>(frames) * frameBytes;
  f.frameDataLength = static_cast<uint32_t>(dataBytes);
  f.frameDataLengthHigh = static_cast<uint32_t>(dataBytes >> 32);
  f.seekTable = std::vector<uint32_t>(frames, 0);
  const uint64_t first = f.FirstFramePosition();
  // The cast keeps the low 32 bits: with frames of 1000000 bytes, frame 4295 is stored as first +
  // 32704.
  for (uint32_t i = 0; i < frames; ++i) (*f.seekTable)[i] = static_cast<uint32_t>(first + uint64_t{i} * frameBytes);
  const Bytes head = f.Build();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(head.data(), 1, head.size(), out) == head.size();
  // Closing comes first in the test, so it happens after a short write too.
  if (std::fclose(out) != 0 || !written) return false;
  std::error_code ec;
  std::filesystem::resize_file(path, first + dataBytes, ec);
  return !ec;
}
