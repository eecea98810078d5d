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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/check/manifest.h"
#include "tools/apedemux/check/same_file_checks.h"
#include "tools/apedemux/check/table_budget.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/hosting/file_stream.h"

// What verify --manifest asks of the checks: each file's identity (its
// whole hash and modification time), and a budget past which no file
// starts (its result is then leftForLater, nothing read; once one is, the
// workers take no more files, and the printer's thread makes the results
// of the entries left). |budget| must outlive the checks.
struct CheckPlan {
  bool identify = false;
  ReadBudget* budget = nullptr;
  // Where each file opened is claimed, so that a file reached under several
  // names is read once (same_file_checks.h); null: each name is read. Must
  // outlive the checks.
  SameFileChecks* sameFiles = nullptr;
};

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
//
// No limit of the process changes a verdict. What a worker holds whatever
// it checks (its thread and stack, its read buffer, its place in the reorder
// buffer) is made before it starts, and each worker after the first starts
// only while room for a check (kCheckHeadroom) is left beside it: a
// shortage starts fewer workers, and one whose start fails is not there. So
// do the files this process may still open, at kDescriptorsPerCheck a check.
// A check that finds no memory (std::bad_alloc anywhere, or tables the
// module cannot allocate) is made once more alone, with no other check
// running, and only then is it "cannot check"; one whose file cannot be
// opened for want of a descriptor waits for another check to end, tries
// again, then alone, and only then is it "cannot read". The bytes an attempt
// given up read are not counted.
class OrderedChecks {
 public:
  // |asked| workers check |entries|, which must outlive them (0: as many as
  // the cores this process may use); more than kJobsPerCore a core, or than
  // there are entries, are not started, nor more than the memory and the
  // descriptors there are leave room for (above). Throws std::bad_alloc or
  // std::system_error when not even one can start.
  OrderedChecks(const std::vector<WalkEntry>& entries, unsigned asked, CheckPlan plan = {});
  ~OrderedChecks() { Stop(); }
  OrderedChecks(const OrderedChecks&) = delete;
  OrderedChecks& operator=(const OrderedChecks&) = delete;

  // The workers started.
  size_t workers() const { return workers_.size(); }

  // The results that come next in walk order, all that are ready (at least
  // one), waiting for them, in |*batch| (emptied first, its room kept);
  // none once every result was handed out, or when Interrupted() became
  // true while waiting. Every kTick of waiting, |onTick| is called (the
  // progress line). A file for whose result not even the memory to name it
  // was found comes as a kCannotCheck without problems, for the printer to
  // name.
  void Next(std::vector<VerifyResult>* batch, const std::function<void()>& onTick);

  // The bytes the checks have read so far: those of the attempts they keep,
  // and of the attempts under way.
  uint64_t BytesRead() const;

  // While a pause lasts, no check runs: those under way end first, and no
  // worker takes another, so that their memory is free for the printer.
  class Pause {
   public:
    explicit Pause(OrderedChecks& checks);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    OrderedChecks& checks_;
    bool held_;
  };

  // Stops the checks under way at their next step and waits for every
  // worker to end.
  void Stop();

 private:
  // More workers than this a core would only wait for the disk and for each
  // other.
  static constexpr unsigned kJobsPerCore = 8;
  // The room each worker after the first leaves for its checks when it
  // starts: a file's spans and layout, beside the tables of a small stream.
  static constexpr size_t kCheckHeadroom = size_t{1} << 20;
  // A check holds its file and, while it opens a long path, a folder on the
  // way; the rest of the run keeps a few more besides the checks.
  static constexpr unsigned kDescriptorsPerCheck = 2;
  static constexpr unsigned kSpareDescriptors = 4;
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kBatchWait{10};

  struct Worker {
    std::unique_ptr<ReadBuffer> buffer;
    std::atomic<uint64_t> reading{0};  // bytes of the attempt under way
    std::thread thread;
  };

  // Takes the checks' turn alone, once no other check runs; false when the
  // run stopped first. LeaveAlone(true) gives the turn back. A worker
  // |checking| an entry gives its own place among the running up while it
  // waits, and waits too until the printer has let go of every result
  // before that entry's, so that a check alone finds the memory it would
  // find at -j 1; the first such entry is taken first.
  bool EnterAlone(std::optional<size_t> checking);
  void LeaveAlone(bool held);
  static unsigned Workers(unsigned asked, size_t entries);
  void Start(unsigned jobs);
  void Work(Worker& w);
  // The index of the next entry to check, once there is room and no check
  // runs alone; nullopt when none is left or the run stops.
  std::optional<size_t> Take();
  void Hand(size_t index, VerifyResult r);
  bool PrinterHasBatch() const;
  VerifyResult Produce(Worker& w, size_t index);
  VerifyResult Check(Worker& w, size_t index);
  std::optional<VerifyResult> Attempt(Worker& w, size_t index);
  // Waits for another check to end after |*seen| checks had; false at
  // once when none other runs.
  bool AnotherCheckEnded(uint64_t* seen);
  uint64_t EndedChecks();

  const std::vector<WalkEntry>& entries_;
  const CheckPlan plan_;
  size_t window_ = 0;  // set before any worker takes a file
  TableBudget budget_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;  // the printer's: a batch is ready
  std::condition_variable room_;     // the workers': the window moved on, or the turn alone ended
  std::condition_variable ended_;    // a check ended
  std::vector<std::optional<VerifyResult>> slots_;  // the reorder buffer: entry i at i % window_
  bool open_ = false;                // the workers may take files
  size_t ready_ = 0;                 // results in |slots_|
  size_t nextIn_ = 0;
  size_t nextOut_ = 0;
  size_t idle_ = 0;                  // workers waiting for room
  size_t running_ = 0;               // checks under way
  uint64_t endedChecks_ = 0;
  size_t aloneWanted_ = 0;           // waiting for the turn alone
  bool alone_ = false;               // the turn alone is held
  bool printerWaits_ = false;        // and no worker woke it yet
  std::chrono::steady_clock::time_point waitingSince_;
  std::atomic<uint64_t> bytesKept_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> spent_{false};   // the budget refused a file: no worker takes another
  std::vector<std::unique_ptr<Worker>> workers_;
};

#endif  // TOOLS_APEDEMUX_COMMANDS_VERIFY_WORKERS_H
