#include "tools/apedemux/platform/durable_file.h"

bool ReadWholeFile(const std::string& path, std::string* bytes, SystemError* error) {
  return ReadFileInPieces(
      path,
      [bytes](const char* piece, size_t n) {
        bytes->append(piece, n);
        return true;
      },
      error);
}
