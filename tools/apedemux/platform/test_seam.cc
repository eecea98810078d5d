/*
 * Lets a test hold the run at a chosen point, through a file named in an environment variable.
 */
#include "tools/apedemux/platform/test_seam.h"

#include <cstdlib>
#include <fstream>

void WaitForTest(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return;
  std::ifstream fifo(path, std::ios::binary);
  char byte;
  // The bytes are dropped; only reaching the end matters, which on a FIFO comes once its last
  // writer closes.
  while (fifo.get(byte)) {
  }
}

bool TestSeamSet(const char* variable) {
  const char* path = std::getenv(variable);
  return path != nullptr && *path != '\0';
}
