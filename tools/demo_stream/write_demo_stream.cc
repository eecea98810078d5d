// Writes the demo stream to the file named on the command line.
#include <cstdio>
#include <cstring>

#include "tools/demo_stream/demo_stream.h"

namespace {

constexpr const char* kUsage =
    "usage: write_demo_stream FILE\n"
    "Writes the demo stream (10 frames of the new layout, made by the fixture writer) to FILE.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Bytes bytes = DemoStream();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
