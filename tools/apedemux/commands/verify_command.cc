// apedemux verify: files and folders checked on every core, one line a file
// in walk order (with --quiet, only for the files that do not pass), then a
// summary. Each file's result is computed apart (see verify_check.h) and
// rendered as its line, its --layout table or its JSON entry
// (verify_output.h); the summary and the progress line are rendered here.
#include <atomic>
#include <chrono>
#include <memory>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/commands/verify_workers.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/output.h"
#include "tools/apedemux/platform/platform.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/render/verify_output.h"

namespace {

struct Summary {
  uint64_t files = 0;  // reported
  uint64_t planned = 0;
  uint64_t ok = 0, damaged = 0, noMd5 = 0, notTaken = 0, unreadable = 0;
  uint64_t bytes = 0;  // read from the files, each counted up to its size (FileStream::CountReadsIn)
  uint64_t emptyPaths = 0;  // folders named under which the walk found nothing
  double seconds = 0;
  bool interrupted = false;
  bool md5Mismatch = false;  // a file's MD5 did not match

  void Count(const VerifyResult& r) {
    ++files;
    md5Mismatch = md5Mismatch || r.md5 == Md5Status::kMismatch;
    switch (r.verdict) {
      case Verdict::kOk: ++ok; break;
      case Verdict::kNoMd5: ++noMd5; break;
      case Verdict::kNotTaken: ++notTaken; break;
      case Verdict::kDamaged: ++damaged; break;
      case Verdict::kCannotRead:
      case Verdict::kCannotCheck: ++unreadable; break;
    }
  }
  // kDone when every file checked is intact and taken by the module;
  // kFailed when one is damaged or unreadable, none was found, or a folder
  // named held none; else kNotTaken.
  Outcome Reached() const {
    if (damaged != 0 || unreadable != 0 || emptyPaths != 0 || files == 0) return Outcome::kFailed;
    return notTaken != 0 ? Outcome::kNotTaken : Outcome::kDone;
  }
  double MegabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

// A shorter run's rate tells more of the program's start than of the reads.
constexpr double kRatedSeconds = 0.1;

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string SummaryText(const Summary& s) {
  std::string text = "verify: ";
  if (s.interrupted) text += "interrupted after " + std::to_string(s.files) + " of " + std::to_string(s.planned) + " files; ";
  text += Counted(s.files, "file", "files") + " checked: " + std::to_string(s.ok) + " ok, " + std::to_string(s.damaged) +
          " damaged, " + std::to_string(s.noMd5) + " without MD5, " + std::to_string(s.notTaken) + " not taken, " +
          std::to_string(s.unreadable) + " unreadable; " + Fixed(static_cast<double>(s.bytes) / 1e6, 1) + " MB in " +
          Fixed(s.seconds, 2) + " s";
  if (s.seconds >= kRatedSeconds) text += " (" + Fixed(s.MegabytesPerSecond(), 1) + " MB/s)";
  text += "\n";
  if (s.md5Mismatch) text += Md5CoverageNote();
  return text;
}

Json SummaryJson(const Summary& s) {
  Json j;
  j["files"] = s.files;
  j["ok"] = s.ok;
  j["damaged"] = s.damaged;
  j["noMd5"] = s.noMd5;
  j["notTaken"] = s.notTaken;
  j["unreadable"] = s.unreadable;
  j["bytes"] = s.bytes;
  j["wallSeconds"] = s.seconds;
  j["megabytesPerSecond"] = s.MegabytesPerSecond();
  j["interrupted"] = s.interrupted;
  j["filesFound"] = s.planned;
  return j;
}

// The files done and the bytes read so far, also within files still being
// read; the time left once a byte was read, at the rate so far.
std::string ProgressText(const Summary& s, uint64_t bytesRead, uint64_t totalBytes, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytesRead) / 1e6 / seconds : 0;
  std::string text = "verify: " + std::to_string(s.files) + " of " + std::to_string(s.planned) + " files, " +
                     Fixed(static_cast<double>(bytesRead) / 1e6, 1) + " of " + Fixed(static_cast<double>(totalBytes) / 1e6, 1) +
                     " MB, " + Fixed(rate, 1) + " MB/s";
  if (rate > 0 && totalBytes > bytesRead) {
    text += ", " + Fixed(static_cast<double>(totalBytes - bytesRead) / 1e6 / rate, 0) + " s left";
  }
  return text;
}

// A folder named under which the walk found nothing: a line of its own, no
// file's, and a failure of the run.
void PrintNoApeFiles(JsonDocument* doc, const std::string& path) {
  const std::string line = "no APE files under " + ShownName(path);
  if (doc == nullptr) {
    Emit(line + "\n");
    return;
  }
  doc->BeginFile();
  doc->FileMember(path);
  doc->Member("verdict", "noApeFiles");
  doc->Member("message", line);
  doc->Member("ok", false);
  doc->EndFile();
}

}  // namespace

Outcome RunVerify(const std::vector<std::string>& paths, const CommandOptions& options) {
  CatchInterrupt();
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::vector<WalkEntry> entries = WalkPaths(paths);
  uint64_t totalBytes = 0;
  for (const WalkEntry& e : entries) totalBytes += e.bytes;
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("verify");
  ProgressLine progress(!options.json && StandardErrorIsTerminal());
  Summary summary;
  std::atomic<uint64_t> bytesRead{0};
  uint64_t shown = 0;  // files' lines printed (--quiet leaves out those that pass)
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
          PrintNoApeFiles(doc.get(), e.path);
          ++summary.emptyPaths;
          continue;
        }
        if (doc) {
          WriteResultJson(*doc, r);
        } else if (!options.quiet || !IsSound(r.verdict)) {
          PrintResult(r, options.layout, shown++ == 0);
        }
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
  const Outcome outcome = summary.interrupted ? Outcome::kInterrupted : summary.Reached();
  if (doc) {
    doc->Finish(outcome == Outcome::kDone, nullptr, SummaryJson(summary));
  } else {
    Emit((options.layout && shown > 0 ? "\n" : "") + SummaryText(summary));
  }
  return outcome;
}
