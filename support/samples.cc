#include "support/samples.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

const std::vector<SampleFacts>& AllSamples() {
  static const std::vector<SampleFacts> files = [] {
    std::vector<SampleFacts> f;
    // 56,008 bytes of frame data over 3 x 73,728 blocks; the frames end at
    // the end of the file. A 52-byte descriptor, a 24-byte header and 7,282
    // seek-table entries.
    f.push_back({"mac-399.ape", ParseFailure::kNone, 3990, 3000, 0x0020, 2, 16, 44100, 73728, 9100, 4.8, 93346,
                 {{73728, 0, 29204, 55528}, {73728, 1, 55524, 81944}, {9100, 3, 81940, 85212}}, 52 + 24 + 29128});
    // One frame, then an APEv2 tag.
    f.push_back({"single-frame.ape", ParseFailure::kNone, 3990, 2000, 0, 2, 16, 44100, 73728, 53512, 1.6, 418440,
                 {{53512, 0, 124, 124 + 83688}}, 52 + 24 + 4});
    // Old layout, the frame data cut off: the probe's bit rate is the frame
    // table's one frame, 162,496 blocks x 4 bytes; the last packet is what
    // the file still holds. 40 header bytes, 44 of header data stepped over,
    // a 4-byte seek table.
    f.push_back({"mac-396-header-only.ape", ParseFailure::kNone, 3960, 2000, 0x0016, 2, 16, 44100, 294912, 162496,
                 6.4, 812480, {{162496, 0, 88, 104}}, 40 + 44 + 4});
    f.push_back({"mac-390-header-only.ape", ParseFailure::kBadVersion});
    f.push_back({"mac-399-id3v2-in-front.ape", ParseFailure::kBadSignature});
    return f;
  }();
  return files;
}

const SampleFacts& Sample(const std::string& file) {
  for (const SampleFacts& f : AllSamples()) {
    if (file == f.file) return f;
  }
  std::abort();  // a test names a file the table does not have
}

std::string BuildMachinePath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return path;
}

std::string SamplesDir() {
  if (const char* dir = std::getenv("APE_SAMPLES_DIR")) return dir;
  return BuildMachinePath(APE_SAMPLES_DIR);
}

std::optional<Bytes> ReadSample(const std::string& name) {
  std::ifstream in(SamplesDir() + "/" + name, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SampleTestName(const std::string& file) {
  std::string name = file;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}
