// Writes the demo stream to the file named on the command line.
#include <cstdio>

#include "tools/demo_stream/demo_stream.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_demo_stream FILE\n");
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
