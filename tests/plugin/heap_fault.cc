// Commits the heap fault named by its argument, for the check that Wine's
// heap checking (WINEDEBUG=+heap) reports each fault as its own: "overrun"
// writes a byte past a block (the block's tail is found damaged when it is
// freed), "double-free" frees a block twice (the second free is of a freed
// block), "none" does neither and must run clean. It says which fault it is
// about to commit before it does, so that a run that never got there is no
// catch. The fault is in this program only; scripts/test runs it before the
// suites under the same checking. 32-bit Windows only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* fault = argc > 1 ? argv[1] : "none";
  // Every access through volatile pointers, so that the compiler keeps the
  // stores to a block about to be freed, and both frees.
  char* volatile block = static_cast<char*>(std::malloc(100));
  if (block == nullptr) return 2;
  volatile char* bytes = block;
  std::printf("heap fault: %s\n", fault);
  std::fflush(stdout);
  if (std::strcmp(fault, "overrun") == 0) {
    for (int i = 0; i <= 100; ++i) bytes[i] = 1;
    std::free(block);
  } else if (std::strcmp(fault, "double-free") == 0) {
    std::free(block);
    std::free(block);
  } else if (std::strcmp(fault, "none") == 0) {
    for (int i = 0; i < 100; ++i) bytes[i] = 1;
    std::free(block);
  } else {
    std::fprintf(stderr, "usage: ape_heap_fault overrun|double-free|none\n");
    return 2;
  }
  std::printf("%s: done\n", fault);
  return 0;
}
