// apedemux verify: files and folders checked on every core, one line a file
// in walk order (with --quiet, only for the files that do not pass), then a
// summary. Each file's result is computed apart (see verify_check.h) and
// rendered as its line, its --layout table or its JSON entry, and the run's
// summary and progress line (verify_run_output.h).
#include <atomic>
#include <chrono>
#include <memory>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/commands/verify_workers.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/signals.h"
#include "tools/apedemux/platform/test_seam.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/render/verify_run_output.h"
#include "tools/apedemux/result/verify_summary.h"

namespace {

// kDone when every file checked is intact and taken by the module; kFailed
// when one is damaged or unreadable, none was found, or a folder named held
// none; else kNotTaken.
Outcome Reached(const Summary& s) {
  if (s.damaged != 0 || s.unreadable != 0 || s.emptyPaths != 0 || s.files == 0) return Outcome::kFailed;
  return s.notTaken != 0 ? Outcome::kNotTaken : Outcome::kDone;
}

}  // namespace

Outcome RunVerify(const std::vector<std::string>& paths, const CommandOptions& options) {
  CatchInterrupt();
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::vector<WalkEntry> entries = WalkPaths(paths);
  // The tests' moment to change what the walk found before it is checked.
  WaitForTest("APEDEMUX_TEST_AFTER_WALK");
  uint64_t totalBytes = 0;
  for (const WalkEntry& e : entries) totalBytes += e.bytes;
  VerifyOutput output(options.json, options.layout, options.quiet);
  ProgressLine progress(!options.json && StandardErrorIsTerminal());
  Summary summary;
  std::atomic<uint64_t> bytesRead{0};
  for (const WalkEntry& e : entries) summary.planned += e.kind == WalkKind::kNoApeFiles ? 0 : 1;
  {
    OrderedChecks checks(entries, options.jobs, &bytesRead);
    const auto tick = [&] {
      progress.Draw(ProgressText(summary, bytesRead.load(std::memory_order_relaxed), totalBytes, elapsed()));
    };
    // A batch's lines go out in one write.
    for (size_t handed = 0; !OutputFailed();) {
      std::vector<VerifyResult> batch = checks.Next(tick);
      if (batch.empty()) break;
      progress.Erase();
      for (const VerifyResult& r : batch) {
        const WalkEntry& e = entries[handed++];
        if (e.kind == WalkKind::kNoApeFiles) {
          output.NoApeFiles(e.path);
          ++summary.emptyPaths;
          continue;
        }
        output.File(r);
        summary.Count(r);
      }
      FlushOutput();
      tick();
    }
    summary.interrupted = Interrupted();
    checks.Stop();
  }
  progress.Erase();
  summary.seconds = elapsed();
  summary.bytes = bytesRead.load();
  const Outcome outcome = summary.interrupted ? Outcome::kInterrupted : Reached(summary);
  output.End(summary, outcome == Outcome::kDone);
  return outcome;
}
