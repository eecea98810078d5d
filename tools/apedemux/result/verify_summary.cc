/*
 * Tallies verify results into running totals, one call a result.
 */
#include "tools/apedemux/result/verify_summary.h"

void Summary::Count(const VerifyResult& r) {
  // Another name of a file already checked: counting its verdict would count it twice.
  if (r.sameFileAs != nullptr) {
    ++sameFile;
    return;
  }
  ++files;
  // Once set, it stays set.
  md5Mismatch = md5Mismatch || r.md5 == Md5Status::kMismatch;
  switch (r.verdict) {
    case Verdict::kOk: ++ok; break;
    case Verdict::kNoMd5: ++noMd5; break;
    case Verdict::kNotTaken: ++notTaken; break;
    case Verdict::kDamaged:
    case Verdict::kNotApe: ++damaged; break;
    case Verdict::kCannotRead:
    case Verdict::kCannotCheck: ++unreadable; break;
  }
}
