// What info found in one file, as plain values: what the probe told the
// host, the stream's fields, the demuxer's figures and the file's layout, or
// why the file failed. Its words are info_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_INFO_RESULT_H
#define TOOLS_APEDEMUX_RESULT_INFO_RESULT_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/file_layout.h"
#include "tools/apedemux/result/probe_facts.h"

// The stream's fields as the open demuxer holds them.
struct InfoStream {
  int16_t version = 0;
  uint16_t compressionLevel = 0;
  uint16_t formatFlags = 0;
  uint32_t frames = 0;
  uint32_t blocksPerFrame = 0;
  uint32_t finalFrameBlocks = 0;
  uint32_t totalBlocks = 0;
  uint32_t sampleRate = 0;
  uint32_t firstFramePosition = 0;
  // The frame data length and the MD5 the descriptor records; nothing for
  // the old layout, which records neither.
  std::optional<uint64_t> frameDataBytes;
  std::optional<std::array<uint8_t, 16>> storedMd5;
};

struct InfoFacts {
  ProbeFacts probe;
  InfoStream stream;
  uint32_t largestPacket = 0;
  std::vector<uint8_t> extraData;  // as GetExtraData hands it to the decoder
  uint64_t fileBytes = 0;
  // The file's bits over the audio's own length, rounded; none without
  // blocks or a sample rate.
  std::optional<uint64_t> audioBitRate;
};

// One file's result: its facts, or why it failed and, for a stream the
// module turned down, what its layout still shows.
struct InfoResult {
  std::string file;
  std::optional<Failure> failure;
  InfoFacts facts;  // when no failure
  std::optional<FileLayout> layout;
};

#endif  // TOOLS_APEDEMUX_RESULT_INFO_RESULT_H
