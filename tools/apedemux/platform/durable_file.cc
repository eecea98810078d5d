/*
 * Gives the piecewise read and replacement a whole-string form, leaving the file work to the
 * platform's own functions.
 */
#include "tools/apedemux/platform/durable_file.h"

bool ReadWholeFile(const std::string& path, std::string* bytes, SystemError* error) {
  return ReadFileInPieces(
      path,
      [bytes](const char* piece, size_t n) {
        // Appends, so whatever |bytes| held before stays in front.
        bytes->append(piece, n);
        return true;
      },
      error);
}

bool ReplaceDurably(const std::string& path, const std::string& bytes, SystemError* error,
                    const std::function<void(DurableStep)>& atStep) {
  return ReplaceDurably(
      path, [&](const ByteSink& sink) { return sink(bytes.data(), bytes.size()); }, error, atStep);
}
