// The real encoder output in ../shared/ape-samples: where it is, its bytes,
// and what each file is, in one table that every suite reading the files
// takes its expectations from. Tests skip, with a message, where that folder
// is absent.
#ifndef SUPPORT_SAMPLES_H
#define SUPPORT_SAMPLES_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ape/parse.h"
#include "support/ape_fixture.h"

// One frame of a sample as its packet carries it.
struct PacketFacts {
  uint32_t blocks;
  uint32_t skip;        // the bytes in front of the frame proper
  uint32_t begin, end;  // the file's bytes the packet carries after its prefix
  // Where the frame proper starts: the offset its seek-table entry stores.
  uint32_t start() const { return begin + skip; }
};

// What one sample file is, as the module and the probe see it.
struct SampleFacts {
  const char* file;
  ParseFailure failure;  // the parse's verdict; kNone: the module takes the file
  // The stream's fields, for a file the module takes.
  int16_t version = 0;
  uint16_t compressionLevel = 0;
  uint16_t formatFlags = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint32_t sampleRate = 0;
  uint32_t blocksPerFrame = 0;
  uint32_t finalFrameBlocks = 0;
  // What the probe reports: the duration on the module's time base, and the
  // bit rate.
  double probedSeconds = 0;
  int32_t probedBitRate = 0;
  // Each frame's packet, in frame order; the frame count is their number.
  // Every packet but the last ends at the first grid point (4 bytes apart
  // from the first frame's start) at or past the next frame's start; the last
  // ends where the frame data does, or the file where the file is cut short
  // inside the frame.
  std::vector<PacketFacts> packets = {};
  // Where the header and the seek table end (the old layout's header data,
  // stepped over, included): a prefix of the file shorter than this is
  // refused.
  uint32_t tablesEnd = 0;

  bool taken() const { return failure == ParseFailure::kNone; }
  uint32_t frames() const { return static_cast<uint32_t>(packets.size()); }
};

// Test parameters print as the file's name.
inline void PrintTo(const SampleFacts& f, std::ostream* os) { *os << f.file; }

// Every sample file, in one order.
const std::vector<SampleFacts>& AllSamples();
// The facts of |file|, which must be one of them.
const SampleFacts& Sample(const std::string& file);

// The file's bytes, or nothing when the file cannot be read.
std::optional<Bytes> ReadSample(const std::string& name);
// The folder the samples are looked for in.
std::string SamplesDir();
// A test name made of a sample's file name: "mac-399.ape" gives "mac_399_ape".
std::string SampleTestName(const std::string& file);

// A path of the build machine as this program opens it: natively as it is;
// in the Windows build, which runs under Wine, an absolute path is moved onto
// drive Z:, where Wine shows the Unix root.
std::string BuildMachinePath(std::string path);

#define APE_SAMPLE_OR_SKIP(var, name)                                                   \
  std::optional<Bytes> var##_opt = ReadSample(name);                                     \
  if (!var##_opt) GTEST_SKIP() << "sample " << (name) << " not found in " << SamplesDir(); \
  const Bytes& var = *var##_opt

#endif  // SUPPORT_SAMPLES_H
