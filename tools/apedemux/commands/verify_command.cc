// apedemux verify: files and folders checked on every core, one line a file
// in walk order (with --quiet, only for the files that do not pass), then a
// summary. Each file's result is computed apart (see verify_check.h) and
// rendered as its line, its --layout table or its JSON entry, and the run's
// summary and progress line (verify_run_output.h).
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
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/platform/platform.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/render/verify_run_output.h"
#include "tools/apedemux/result/verify_summary.h"

namespace {

constexpr unsigned kJobsPerCore = 8;

// 0 when every file checked is intact and taken by the module; 1 when one
// is damaged or unreadable, none was found, or a folder named held none;
// else kNotTakenExit.
int ExitCode(const Summary& s) {
  if (s.damaged != 0 || s.unreadable != 0 || s.emptyPaths != 0 || s.files == 0) return 1;
  return s.notTaken != 0 ? kNotTakenExit : 0;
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
  VerifyOutput output(options.json, options.layout, options.quiet);
  ProgressLine progress(!options.json && StandardErrorIsTerminal());
  Summary summary;
  std::atomic<uint64_t> bytesRead{0};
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
  const int status = summary.interrupted ? InterruptedExit() : ExitCode(summary);
  output.End(summary, status == 0);
  return status;
}
