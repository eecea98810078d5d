// What a verify run found over all its files, as plain values. Its words
// are verify_run_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_VERIFY_SUMMARY_H
#define TOOLS_APEDEMUX_RESULT_VERIFY_SUMMARY_H

#include <cstdint>

#include "tools/apedemux/result/verify_result.h"

struct Summary {
  uint64_t files = 0;  // reported, each under its verdict
  uint64_t sameFile = 0;  // names reported as sharing the check of a name before them (VerifyResult::sameFileAs)
  uint64_t planned = 0;
  uint64_t ok = 0, damaged = 0, noMd5 = 0, notTaken = 0, unreadable = 0;
  uint64_t bytes = 0;  // read from the files, each counted up to its size (FileStream::CountReadsIn)
  uint64_t emptyPaths = 0;  // folders named under which the walk found nothing
  double seconds = 0;
  bool interrupted = false;
  bool md5Mismatch = false;  // a file's MD5 did not match

  // |r| reported: counted under its verdict, or as a name that shares
  // another's check (under no verdict: the check's is counted once).
  void Count(const VerifyResult& r);
  double MegabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

#endif  // TOOLS_APEDEMUX_RESULT_VERIFY_SUMMARY_H
