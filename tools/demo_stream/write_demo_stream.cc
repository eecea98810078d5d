// Writes the demo stream, or a stream of a given number of frames, to the
// file named on the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/demo_stream/demo_stream.h"

namespace {

constexpr const char* kUsage =
    "usage: write_demo_stream FILE [FRAMES FRAME_BYTES]\n"
    "       write_demo_stream --sparse FILE FRAMES FRAME_BYTES\n"
    "Writes the demo stream (10 frames of the new layout, made by the fixture writer) to FILE; with FRAMES and\n"
    "FRAME_BYTES, a stream of that many frames of that many bytes each (for the benchmarks). Both store their MD5.\n"
    "With --sparse, the frames are zero bytes that the file system keeps as a hole, the seek table's 32-bit offsets\n"
    "wrap past 4 GiB as an encoder's do, and no MD5 is stored: a stream of any length, made at once.\n";

// Takes a decimal count from 1 to 4294967295 and sets |out| only on success. An empty argument
// leaves |end| at |text|, and "12x" leaves it at the "x"; both are refused, as is 0.
bool ParseCount(const char* text, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v == 0 || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  uint32_t frames = 0;
  uint32_t frameBytes = 0;
  if (argc == 5 && std::strcmp(argv[1], "--sparse") == 0) {
    // A file name that begins with a dash counts as a usage error, which exits with 2; a failed
    // write exits with 1.
    if (argv[2][0] == '-' || !ParseCount(argv[3], &frames) || !ParseCount(argv[4], &frameBytes)) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    if (!WriteSparseStream(argv[2], frames, frameBytes)) {
      std::perror(argv[2]);
      return 1;
    }
    return 0;
  }
  // The argument count is tested first, so argv[1] is read only when it exists. With a file name
  // alone, both counts stay 0 and go unused.
  if ((argc != 2 && argc != 4) || argv[1][0] == '-' ||
      (argc == 4 && (!ParseCount(argv[2], &frames) || !ParseCount(argv[3], &frameBytes)))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The whole stream is built before the file is opened, since opening with "wb" empties an
  // existing file.
  const Bytes bytes = argc == 4 ? PseudoRandomStream(frames, frameBytes) : DemoStream();
  std::FILE* out = std::fopen(argv[1], "wb");
  // The close is tested too, because buffered bytes may reach the disk only then.
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
