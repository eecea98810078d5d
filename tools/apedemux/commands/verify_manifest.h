// verify --manifest's file: held under its lock for the run, read at the
// start, written back whole at the end (check/manifest.h has its format).
#ifndef TOOLS_APEDEMUX_COMMANDS_VERIFY_MANIFEST_H
#define TOOLS_APEDEMUX_COMMANDS_VERIFY_MANIFEST_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/apedemux/check/manifest.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/platform/held_lock.h"

class ManifestKeeper {
 public:
  // Takes FILE.lock (platform/held_lock.h: a second run fails at once; the
  // system frees it when the run ends, however; a run that ends removes
  // it). Null after one line on standard error when the
  // lock is held or cannot be taken.
  static std::unique_ptr<ManifestKeeper> Lock(const CommandOptions& options);
  // Then reads FILE, which may not exist yet, on any one thread. False
  // after one line on standard error when FILE cannot be read, does not
  // parse ("FILE:LINE: ...") or lacks a path of --forget or --accept: FILE
  // is then left as it is.
  bool Load(const CommandOptions& options);

  // Once loaded.
  ManifestRun& run() { return *run_; }
  // Writes the records back over FILE, durably (platform/durable_file.h),
  // once FILE, when it exists, still reads as a manifest; false after a
  // line on standard error. A FILE there at the start that the run did not
  // change (ManifestRun::Changed) is left as it is. APEDEMUX_TEST_STOP_MANIFEST ("written" or
  // "renamed"), a test seam, stops the process at that step for a test to
  // kill it there.
  bool Save();

  ~ManifestKeeper() { lock_.RemoveAndRelease(); }

 private:
  ManifestKeeper() = default;
  ManifestProblem Problem(ManifestProblem::Code code) const {
    ManifestProblem p;
    p.code = code;
    p.file = file_;
    return p;
  }
  std::string file_;
  bool existed_ = false;  // FILE was there at the start
  HeldLock lock_;
  std::unique_ptr<ManifestRun> run_;
};

// The run's time, nanoseconds since the epoch, UTC; APEDEMUX_TEST_NOW
// (seconds since the epoch), a test seam, sets it.
int64_t ManifestNow();

#endif  // TOOLS_APEDEMUX_COMMANDS_VERIFY_MANIFEST_H
