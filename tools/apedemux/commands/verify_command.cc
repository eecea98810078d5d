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

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/output.h"
#include "tools/apedemux/platform/platform.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/render/verify_output.h"

namespace {

constexpr unsigned kJobsPerCore = 8;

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
  // 0 when every file checked is intact and taken by the module; 1 when one
  // is damaged or unreadable, none was found, or a folder named held none;
  // else kNotTakenExit.
  int ExitCode() const {
    if (damaged != 0 || unreadable != 0 || emptyPaths != 0 || files == 0) return 1;
    return notTaken != 0 ? kNotTakenExit : 0;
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

// ---------------------------------------------------------------------------
// The workers and the reorder buffer: results come in any order, and are
// handed out in walk order, in batches. Workers take a file only while it
// lies within |window| places of the next one to hand out, so the buffer never
// holds more than |window| results, whatever a slow file holds up, and a
// batch no more. The printer is woken for a batch, never for each file: when
// the results ready from the one it waits for reach half the window, when no
// file is left to take, when a worker finds the window full, or when the
// printer has waited kBatchWait; it looks by itself every kTick, for an
// interrupt and the progress line. At -j 1 a file thus costs no hand-over of
// its own between threads. A batch handed out wakes as many waiting workers
// as it opened places, and no more: no wake-up reaches every worker, so the
// cost of handing over stays the same whatever -j is.
class OrderedChecks {
 public:
  // The checks' reads are counted in |*bytesRead|.
  OrderedChecks(const std::vector<WalkEntry>& entries, unsigned jobs, std::atomic<uint64_t>* bytesRead)
      : entries_(entries),
        bytesRead_(bytesRead),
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

  // The results that come next in walk order, all that are ready (at least
  // one), waiting for them; none once every result was handed out, or when
  // |interrupted| became true while waiting. Every kTick of waiting,
  // |onTick| is called (the progress line).
  template <typename Tick>
  std::vector<VerifyResult> Next(Tick onTick) {
    std::vector<VerifyResult> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (nextOut_ >= entries_.size()) return batch;
      for (auto it = ready_.begin(); it != ready_.end() && it->first == nextOut_; it = ready_.erase(it)) {
        batch.push_back(std::move(it->second));
        ++nextOut_;
      }
      if (!batch.empty()) {
        const size_t wake = std::min(idle_, batch.size());
        lock.unlock();
        for (size_t i = 0; i < wake; ++i) room_.notify_one();
        return batch;
      }
      if (Interrupted()) return batch;
      // The timeout only lets an interrupt and the progress line be seen
      // while a long file is checked.
      printerWaits_ = true;
      waitingSince_ = std::chrono::steady_clock::now();
      arrived_.wait_for(lock, kTick);
      printerWaits_ = false;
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
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kBatchWait{10};

  void Work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_.load() && nextIn_ < entries_.size() && nextIn_ >= nextOut_ + window_) {
          // The window is full: only the printer can open it.
          if (PrinterHasBatch()) {
            printerWaits_ = false;
            arrived_.notify_one();
          }
          ++idle_;
          room_.wait(lock);
          --idle_;
        }
        if (stop_.load() || nextIn_ >= entries_.size()) return;
        index = nextIn_++;
      }
      const WalkEntry& e = entries_[index];
      VerifyResult r = e.kind == WalkKind::kFile ? Check(e.path) : Unexamined(e);
      bool wake;
      {
        const std::lock_guard<std::mutex> guard(mutex_);
        ready_.emplace(index, std::move(r));
        wake = PrinterHasBatch() && (2 * ready_.size() >= window_ || nextIn_ >= entries_.size() ||
                                     std::chrono::steady_clock::now() - waitingSince_ >= kBatchWait);
        if (wake) printerWaits_ = false;
      }
      if (wake) arrived_.notify_one();
    }
  }

  // Whether the printer waits and the result it waits for is ready; called
  // with the lock held.
  bool PrinterHasBatch() const { return printerWaits_ && ready_.count(nextOut_) != 0; }

  // A shortage of memory outside the tables (a read buffer, the layout) is
  // met as the tables' is: once more while no other check runs.
  VerifyResult Check(const std::string& path) {
    try {
      return VerifyFile(path, stop_, &budget_, bytesRead_);
    } catch (const std::bad_alloc&) {
    }
    try {
      const TableBudget::Share alone = budget_.TakeAll(stop_);
      return VerifyFile(path, stop_, nullptr, bytesRead_);
    } catch (const std::bad_alloc&) {
      return CannotCheck(path);
    }
  }

  const std::vector<WalkEntry>& entries_;
  std::atomic<uint64_t>* const bytesRead_;
  const size_t window_;
  TableBudget budget_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // the printer's: a batch is ready
  std::condition_variable room_;     // the workers': the window moved on
  std::map<size_t, VerifyResult> ready_;
  size_t nextIn_ = 0;
  size_t nextOut_ = 0;
  size_t idle_ = 0;                  // workers waiting for room
  bool printerWaits_ = false;        // and no worker woke it yet
  std::chrono::steady_clock::time_point waitingSince_;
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
  std::atomic<uint64_t> bytesRead{0};
  uint64_t shown = 0;  // files' lines printed (--quiet leaves out those that pass)
  for (const WalkEntry& e : entries) summary.planned += e.kind == WalkKind::kNoApeFiles ? 0 : 1;
  // More workers than kJobsPerCore a core would only wait for the disk and
  // for each other.
  const unsigned cores = UsableCores();
  const unsigned jobs = options.jobs > 0 ? std::min(options.jobs, kJobsPerCore * cores) : cores;
  {
    OrderedChecks checks(entries, static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(entries.size(), 1))),
                         &bytesRead);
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
  const int status = summary.interrupted ? InterruptedExit() : summary.ExitCode();
  if (doc) {
    doc->Finish(status == 0, nullptr, SummaryJson(summary));
  } else {
    Emit((options.layout && shown > 0 ? "\n" : "") + SummaryText(summary));
  }
  return status;
}
