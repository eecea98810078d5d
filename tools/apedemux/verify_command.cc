// apedemux verify: files and folders checked on every core, one line a file
// in walk order (with --quiet, only for the files that do not pass), then a
// summary. Each file's result is computed apart (see verify_check.h) and
// rendered as its line, its --layout table or its JSON entry
// (verify_output.h); the summary and the progress line are rendered here.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "tools/apedemux/collection_walk.h"
#include "tools/apedemux/commands.h"
#include "tools/apedemux/failure_output.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/platform.h"
#include "tools/apedemux/progress_line.h"
#include "tools/apedemux/session.h"
#include "tools/apedemux/verify_check.h"
#include "tools/apedemux/verify_output.h"

namespace {

constexpr unsigned kJobsPerCore = 8;

struct Summary {
  uint64_t files = 0;  // reported
  uint64_t planned = 0;
  uint64_t ok = 0, damaged = 0, noMd5 = 0, notTaken = 0, unreadable = 0;
  uint64_t bytes = 0;
  uint64_t emptyPaths = 0;  // folders named under which the walk found nothing
  double seconds = 0;
  bool interrupted = false;
  bool md5Mismatch = false;  // a file's MD5 did not match

  void Count(const VerifyResult& r) {
    ++files;
    md5Mismatch = md5Mismatch || r.md5 == Md5Status::kMismatch;
    bytes += r.fileBytes;
    switch (r.verdict) {
      case Verdict::kOk: ++ok; break;
      case Verdict::kNoMd5: ++noMd5; break;
      case Verdict::kNotTaken: ++notTaken; break;
      case Verdict::kDamaged: ++damaged; break;
      case Verdict::kCannotRead:
      case Verdict::kCannotCheck: ++unreadable; break;
    }
  }
  // 0 when every file checked is intact and taken by the module; 1 when one
  // is damaged or unreadable, none was found, or a folder named held none;
  // else kNotTakenExit.
  int ExitCode() const {
    if (damaged != 0 || unreadable != 0 || emptyPaths != 0 || files == 0) return 1;
    return notTaken != 0 ? kNotTakenExit : 0;
  }
  double MegabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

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
          Fixed(s.seconds, 2) + " s (" + Fixed(s.MegabytesPerSecond(), 1) + " MB/s)\n";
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

std::string ProgressText(const Summary& s, uint64_t totalBytes, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(s.bytes) / 1e6 / seconds : 0;
  std::string text = "verify: " + std::to_string(s.files) + " of " + std::to_string(s.planned) + " files, " +
                     Fixed(static_cast<double>(s.bytes) / 1e6, 1) + " of " + Fixed(static_cast<double>(totalBytes) / 1e6, 1) +
                     " MB, " + Fixed(rate, 1) + " MB/s";
  if (rate > 0 && totalBytes > s.bytes) {
    text += ", " + Fixed(static_cast<double>(totalBytes - s.bytes) / 1e6 / rate, 0) + " s left";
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

// ---------------------------------------------------------------------------
// The workers and the reorder buffer: results come in any order, and are
// handed out in walk order. Workers take a file only while it lies within
// |window| places of the next one to hand out, so the buffer never holds more
// than |window| results, whatever a slow file holds up. A result wakes the
// printer only when it is the one the printer waits for, and a result handed
// out wakes one worker, for the one place it opened: no wake-up reaches every
// worker, so the cost of handing over stays the same whatever -j is.
class OrderedChecks {
 public:
  OrderedChecks(const std::vector<WalkEntry>& entries, unsigned jobs)
      : entries_(entries),
        window_(std::max<size_t>(4 * static_cast<size_t>(jobs), 16)),
        budget_(TableBudget::DefaultBytes()) {
    for (unsigned i = 0; i < jobs; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        // No room for another thread: the ones there are do the work.
        if (workers_.empty()) throw;
        break;
      }
    }
  }
  ~OrderedChecks() { Stop(); }

  // The next result in walk order, waiting for it; nothing once every result
  // was handed out, or when |interrupted| became true while waiting. Every
  // |tick| of waiting, |onTick| is called (the progress line).
  template <typename Tick>
  std::optional<VerifyResult> Next(Tick onTick) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (nextOut_ >= entries_.size()) return std::nullopt;
      auto it = ready_.find(nextOut_);
      if (it != ready_.end()) {
        VerifyResult r = std::move(it->second);
        ready_.erase(it);
        ++nextOut_;
        lock.unlock();
        room_.notify_one();
        return r;
      }
      if (Interrupted()) return std::nullopt;
      // The wait wakes on the result waited for; the timeout only lets an
      // interrupt and the progress line be seen while a long file is checked.
      arrived_.wait_for(lock, std::chrono::milliseconds(100));
      lock.unlock();
      onTick();
      lock.lock();
    }
  }

  void Stop() {
    {
      const std::lock_guard<std::mutex> guard(mutex_);
      stop_.store(true);
    }
    room_.notify_all();
    for (std::thread& t : workers_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return stop_.load() || nextIn_ >= entries_.size() || nextIn_ < nextOut_ + window_; });
        if (stop_.load() || nextIn_ >= entries_.size()) return;
        index = nextIn_++;
      }
      const WalkEntry& e = entries_[index];
      VerifyResult r = e.kind == WalkKind::kFile ? Check(e.path) : Unexamined(e);
      bool awaited;
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        ready_.emplace(index, std::move(r));
        awaited = index == nextOut_;
      }
      if (awaited) arrived_.notify_one();
    }
  }

  // A shortage of memory outside the tables (a read buffer, the layout) is
  // met as the tables' is: once more while no other check runs.
  VerifyResult Check(const std::string& path) {
    try {
      return VerifyFile(path, stop_, &budget_);
    } catch (const std::bad_alloc&) {
    }
    try {
      const TableBudget::Share alone = budget_.TakeAll(stop_);
      return VerifyFile(path, stop_, nullptr);
    } catch (const std::bad_alloc&) {
      return CannotCheck(path);
    }
  }

  const std::vector<WalkEntry>& entries_;
  const size_t window_;
  TableBudget budget_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // the printer's: the result it waits for came
  std::condition_variable room_;     // the workers': the window moved on
  std::map<size_t, VerifyResult> ready_;
  size_t nextIn_ = 0;
  size_t nextOut_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace

int RunVerify(const std::vector<std::string>& paths, const CommandOptions& options) {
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
  uint64_t shown = 0;  // files' lines printed (--quiet leaves out those that pass)
  for (const WalkEntry& e : entries) summary.planned += e.kind == WalkKind::kNoApeFiles ? 0 : 1;
  // More workers than kJobsPerCore a core would only wait for the disk and
  // for each other.
  const unsigned cores = UsableCores();
  const unsigned jobs = options.jobs > 0 ? std::min(options.jobs, kJobsPerCore * cores) : cores;
  {
    OrderedChecks checks(entries, static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(entries.size(), 1))));
    const auto tick = [&] { progress.Draw(ProgressText(summary, totalBytes, elapsed())); };
    for (size_t handed = 0; !OutputFailed(); ++handed) {
      std::optional<VerifyResult> r = checks.Next(tick);
      if (!r) break;
      progress.Erase();
      if (entries[handed].kind == WalkKind::kNoApeFiles) {
        PrintNoApeFiles(doc.get(), entries[handed].path);
        ++summary.emptyPaths;
        FlushOutput();
        continue;
      }
      if (doc) {
        WriteResultJson(*doc, *r);
      } else if (!options.quiet || !IsSound(r->verdict)) {
        PrintResult(*r, options.layout, shown++ == 0);
      }
      summary.Count(*r);
      FlushOutput();
      tick();
    }
    summary.interrupted = Interrupted();
    checks.Stop();
  }
  progress.Erase();
  summary.seconds = elapsed();
  const int status = summary.interrupted ? InterruptedExit() : summary.ExitCode();
  if (doc) {
    doc->Finish(status == 0, nullptr, SummaryJson(summary));
  } else {
    Emit((options.layout && shown > 0 ? "\n" : "") + SummaryText(summary));
  }
  return status;
}
