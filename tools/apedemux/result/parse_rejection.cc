/*
 * Turns a parse failure's stream offset into a file offset.
 */
#include "tools/apedemux/result/parse_rejection.h"

std::optional<uint64_t> RejectionOffset(const ParseRejection& r) {
  switch (r.report.failure) {
    case ParseFailure::kNone:
    case ParseFailure::kNoHandle:
    case ParseFailure::kOutOfMemory:
    case ParseFailure::kNoExtraDataBuffer:
      return std::nullopt;
    // A failure code not listed above yields an offset.
    default:
      return r.base + r.report.offset;
  }
}
