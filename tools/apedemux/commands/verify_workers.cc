#include "tools/apedemux/commands/verify_workers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "tools/apedemux/platform/process.h"
#include "tools/apedemux/platform/signals.h"

OrderedChecks::OrderedChecks(const std::vector<WalkEntry>& entries, unsigned asked, std::atomic<uint64_t>* bytesRead)
    : entries_(entries),
      bytesRead_(bytesRead),
      jobs_(Workers(asked, entries.size())),
      window_(std::max<size_t>(4 * static_cast<size_t>(jobs_), 16)),
      budget_(TableBudget::DefaultBytes()) {
  for (unsigned i = 0; i < jobs_; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No room for another thread: the ones there are do the work.
      if (workers_.empty()) throw;
      break;
    }
  }
}

unsigned OrderedChecks::Workers(unsigned asked, size_t entries) {
  const unsigned cores = UsableCores();
  const unsigned jobs = asked > 0 ? std::min(asked, kJobsPerCore * cores) : cores;
  return static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(entries, 1)));
}

std::vector<VerifyResult> OrderedChecks::Next(const std::function<void()>& onTick) {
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

void OrderedChecks::Stop() {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    stop_.store(true);
  }
  room_.notify_all();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
}

void OrderedChecks::Work() {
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
    VerifyResult r = e.kind == WalkKind::kFile ? Check(e) : Unexamined(e);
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
bool OrderedChecks::PrinterHasBatch() const { return printerWaits_ && ready_.count(nextOut_) != 0; }

// A shortage of memory outside the tables (a read buffer, the layout) is
// met as the tables' is: once more while no other check runs.
VerifyResult OrderedChecks::Check(const WalkEntry& entry) {
  try {
    return VerifyFile(entry, stop_, &budget_, bytesRead_);
  } catch (const std::bad_alloc&) {
  }
  try {
    const TableBudget::Share alone = budget_.TakeAll(stop_);
    return VerifyFile(entry, stop_, nullptr, bytesRead_);
  } catch (const std::bad_alloc&) {
    return CannotCheck(entry.path);
  }
}
