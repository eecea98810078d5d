// Writes the folder tree of verify's folder runs (see fixtures.h) under the
// folder named on the command line, for the 32-bit suite under Wine.
#include <cstdio>

#include "tests/tools/fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_verify_tree DIR\n", stderr);
    return 2;
  }
  if (!WriteVerifyTree(argv[1])) {
    std::fprintf(stderr, "write_verify_tree: cannot write under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
