// Commits the heap fault named by its argument, for the check that Wine's
// heap checking (WINEDEBUG=+heap) fails a run that has one: "overrun" writes
// a byte past a block, "double-free" frees a block twice, "none" does
// neither. The fault is in this program only; scripts/test runs it before
// the boundary suite under the same checking. 32-bit Windows only.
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
