// verify's workers: the entries of a walk checked on several threads at once,
// and their results handed to the printer in walk order.
#ifndef TOOLS_APEDEMUX_COMMANDS_VERIFY_WORKERS_H
#define TOOLS_APEDEMUX_COMMANDS_VERIFY_WORKERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/check/table_budget.h"
#include "tools/apedemux/check/verify_check.h"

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
// cost of handing over stays the same whatever -j is. The checks share one
// table budget (TableBudget::DefaultBytes()).
class OrderedChecks {
 public:
  // |asked| workers check |entries|, which must outlive them (0: as many as
  // the cores this process may use); more than kJobsPerCore a core, or than
  // there are entries, are not started, and where the system has no room
  // for another thread the ones started do the work. The checks' reads are
  // counted in |*bytesRead|.
  OrderedChecks(const std::vector<WalkEntry>& entries, unsigned asked, std::atomic<uint64_t>* bytesRead);
  ~OrderedChecks() { Stop(); }
  OrderedChecks(const OrderedChecks&) = delete;
  OrderedChecks& operator=(const OrderedChecks&) = delete;

  // The results that come next in walk order, all that are ready (at least
  // one), waiting for them; none once every result was handed out, or when
  // Interrupted() became true while waiting. Every kTick of waiting,
  // |onTick| is called (the progress line).
  std::vector<VerifyResult> Next(const std::function<void()>& onTick);

  // Stops the checks under way at their next step and waits for every
  // worker to end.
  void Stop();

 private:
  // More workers than this a core would only wait for the disk and for each
  // other.
  static constexpr unsigned kJobsPerCore = 8;
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kBatchWait{10};

  static unsigned Workers(unsigned asked, size_t entries);
  void Work();
  bool PrinterHasBatch() const;
  VerifyResult Check(const WalkEntry& entry);

  const std::vector<WalkEntry>& entries_;
  std::atomic<uint64_t>* const bytesRead_;
  const unsigned jobs_;  // workers wanted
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

#endif  // TOOLS_APEDEMUX_COMMANDS_VERIFY_WORKERS_H
