// verify's workers: the entries of a walk checked on several threads at once,
// and their results handed to the printer in walk order.
#ifndef TOOLS_APEDEMUX_COMMANDS_VERIFY_WORKERS_H
#define TOOLS_APEDEMUX_COMMANDS_VERIFY_WORKERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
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

// A walked entry and its result, as the printer takes them.
struct CheckedEntry {
  WalkEntry entry;
  VerifyResult result;
};

// The walk, the workers and the reorder buffer. A thread of its own walks
// (|source|), at most |window| entries ahead of the next result to hand out
// and a few ahead of the next file to take;
// the workers take the entries walked, one at a time, and their results come
// in any order, handed out in walk order, in batches. So the buffer never
// holds more than |window| entries and results, whatever a slow file holds
// up, and a batch no more; the walk's memory beside it is its own (the path
// of folders it is in, the names of each still to come).
//
// The hand-over shares no lock between the threads on its way: an entry
// walked is one counter moved on, a file taken one compare-and-swap, a
// result handed one flag set; a thread that finds nothing to do sleeps on a
// wake-up of its own (the walk's, the printer's, each worker's), which the
// one that gives it work calls only while it sleeps. The printer is woken
// for a batch, never for each file: for the first result, when the results
// ready from the one it waits for reach half the window, when no file is
// left to take, when the walk waits for room, or when the printer has
// waited kBatchWait; it looks by itself every kTick, for an interrupt and
// the progress line. An entry walked wakes one sleeping worker, and no more:
// no wake-up reaches every worker, so the cost of handing over stays the same
// whatever -j is. Between a file taken (Take) and its result handed (Hand),
// the worker alone has the entry (Produce), so a step of its own fits
// there. The checks share one table budget (TableBudget::DefaultBytes()).
//
// No limit of the process changes a verdict. What a worker holds whatever
// it checks (its thread and stack, its read buffer) is made before it
// starts, and each worker after the first starts only while room for a check
// (kCheckHeadroom) is left beside it: a shortage starts fewer workers, and
// one whose start fails is not there. The reorder buffer is made once they
// have started, for as many as did, smaller where memory is short. So
// do the files this process may still open, at kDescriptorsPerCheck a check,
// beside those the walk holds (kWalkDescriptors) and a few more. The walk's
// thread starts first: without it no worker starts.
// A check that finds no memory (std::bad_alloc anywhere, or tables the
// module cannot allocate) is made once more alone, with no other check
// running, and only then is it "cannot check"; one whose file cannot be
// opened for want of a descriptor waits for another check to end, tries
// again, then alone, and only then is it "cannot read". The bytes an attempt
// given up read are not counted. A step of the walk that finds no memory is
// made once more with no check running; one that finds none even then ends
// the run once the entries it walked are handed out: Next throws
// std::bad_alloc.
class OrderedChecks {
 public:
  // |asked| workers check the entries of |source|, which must outlive them (0:
  // as many as the cores this process may use); more than kJobsPerCore a
  // core, or than the walk finds entries before they start, are not started,
  // nor more than the memory and the descriptors there are leave room for
  // (above). Throws std::bad_alloc or std::system_error when not even one can
  // start.
  OrderedChecks(EntrySource& source, unsigned asked, CheckPlan plan = {});
  ~OrderedChecks() { Stop(); }
  OrderedChecks(const OrderedChecks&) = delete;
  OrderedChecks& operator=(const OrderedChecks&) = delete;

  // The workers started.
  size_t workers() const { return started_.load(); }

  // The entries that come next in walk order with their results, all that
  // are ready (at least one), waiting for them, in |*batch| (emptied first,
  // its room kept); none once every entry was handed out, or when
  // Interrupted() became true while waiting. Every kTick of waiting, |onTick|
  // is called (the progress line). A file for whose result not even the
  // memory to name it was found comes as a kCannotCheck without problems, for
  // the printer to name. Throws std::bad_alloc when the walk found no memory
  // to go on (WalkFailed()), or there is none for a batch of one.
  void Next(std::vector<CheckedEntry>* batch, const std::function<void()>& onTick);

  // The bytes the checks have read so far: those of the attempts they keep,
  // and of the attempts under way.
  uint64_t BytesRead() const;
  // The files the walk has found so far (every entry but a folder with
  // none), and whether it has ended.
  uint64_t FilesFound() const { return filesFound_.load(std::memory_order_relaxed); }
  bool WalkEnded() const { return walkEnded_.load(); }
  bool WalkFailed() const { return walkEnded_.load() && walkFailure_ != nullptr; }
  // The bytes of all the files found, once the walk has ended, when it told
  // every file's size (a listing that tells the types alone does not).
  std::optional<uint64_t> BytesFound() const {
    if (!walkEnded_.load() || unsized_.load()) return std::nullopt;
    return bytesFound_.load();
  }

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

  // Stops the walk and the checks under way at their next step and waits
  // for every thread to end.
  void Stop();

 private:
  // More workers than this a core would only wait for the disk and for each
  // other.
  static constexpr unsigned kJobsPerCore = 8;
  // The room each worker after the first leaves for its checks when it
  // starts: a file's spans and layout, beside the tables of a small stream.
  static constexpr size_t kCheckHeadroom = size_t{1} << 20;
  // A check holds its file and, while it opens a long path, a folder on the
  // way; the walk holds the handles of its first folders down (the
  // collection walk's held depth, 8), two more while it goes down and two
  // of the folders it left; the
  // rest of the run keeps a few more besides.
  static constexpr unsigned kDescriptorsPerCheck = 2;
  static constexpr unsigned kWalkDescriptors = 12;
  static constexpr unsigned kSpareDescriptors = 4;
  // The window, in entries: so many a worker that a worker held up (by
  // a slow file, or by the system giving its core to another thread) holds
  // up none of the others for long, and the walk and the printer wake
  // seldom; never more than kMostWindow, nor fewer than the entries walked
  // before the workers start. Short of memory, it is halved, down to
  // kLeastWindow.
  static constexpr size_t kWindowPerWorker = 256;
  static constexpr size_t kLeastWindow = 16;
  static constexpr size_t kMostWindow = 4096;
  // How far the walk goes ahead of the files taken, in entries: enough to
  // hide a folder's opening, few enough that the folders of the files to
  // take are the ones it has just left (CollectionWalk keeps their
  // handles).
  static constexpr size_t kAheadPerWorker = 4;
  static constexpr size_t kLeastAhead = 64;
  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::milliseconds kBatchWait{10};

  // A thread's wake-up: Sleep returns once Wake was called since the last
  // return, or after |timeout|. Wake costs nothing while the thread is
  // awake.
  class WakeUp {
   public:
    template <typename Ready>
    void Sleep(std::chrono::milliseconds timeout, const Ready& ready);
    void Wake();
    bool asleep() const { return asleep_.load(); }

   private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    std::atomic<bool> asleep_{false};
  };

  struct Slot {
    WalkEntry entry;
    std::optional<VerifyResult> result;
    std::atomic<bool> ready{false};
  };

  struct Worker {
    std::unique_ptr<ReadBuffer> buffer;
    std::atomic<uint64_t> reading{0};  // bytes of the attempt under way
    WakeUp wake;
    std::thread thread;
  };

  // Takes the checks' turn alone, once no other check runs; false when the
  // run stopped first. LeaveAlone(true) gives the turn back. A worker
  // |checking| an entry gives its own place among the running up while it
  // waits, and waits too until the printer has let go of every result
  // before that entry's and the walk has gone as far as it may (WalkAtRest),
  // so that a check alone finds the memory it would find at -j 1; the first
  // such entry is taken first.
  bool EnterAlone(std::optional<size_t> checking);
  void LeaveAlone(bool held);
  bool WalkAtRest() const;
  static unsigned Jobs(unsigned asked);
  void Start(unsigned jobs);
  static int64_t Now();
  void Walk();
  void Found(WalkEntry e);
  void Work(Worker& w);
  // The index of the next entry to check, once one is walked and no check
  // runs alone; nullopt when none is left or the run stops.
  std::optional<size_t> Take(Worker& w);
  void Hand(size_t index, VerifyResult r);
  // A check ended: running_ counted down, and whoever waits for that told.
  void Ended();
  // Wakes one sleeping worker.
  void WakeWorker();
  void WakePrinterForBatch(size_t handed);
  VerifyResult Produce(Worker& w, size_t index);
  VerifyResult Check(Worker& w, size_t index);
  std::optional<VerifyResult> Attempt(Worker& w, size_t index);
  // Waits for another check to end after |*seen| checks had; false at
  // once when none other runs.
  bool AnotherCheckEnded(uint64_t* seen);
  // Wakes whoever waits on control_ (the turn alone, a check's end).
  void NotifyControl();

  EntrySource& source_;
  const CheckPlan plan_;
  size_t window_ = 0;  // set before the walk starts
  size_t ahead_ = 0;   // the walk's lead over the files taken, at most
  TableBudget budget_;
  std::unique_ptr<Slot[]> slots_;     // the reorder buffer: entry i at i % window_
  std::atomic<size_t> walked_{0};     // entries in |slots_|, the walk's to move on
  std::atomic<size_t> nextIn_{0};     // the next entry to take
  std::atomic<size_t> nextOut_{0};    // the next to hand out, the printer's to move on
  std::atomic<bool> walkEnded_{false};
  std::atomic<uint64_t> filesFound_{0};
  std::atomic<uint64_t> bytesFound_{0};
  std::atomic<bool> unsized_{false};  // a file was found without its size
  std::exception_ptr walkFailure_;    // set before walkEnded_
  std::atomic<size_t> sleepers_{0};   // workers asleep for want of an entry
  std::atomic<int64_t> printerSince_{0};  // when the printer began to wait, in steady ticks
  WakeUp walkWake_;
  WakeUp printerWake_;
  std::thread walker_;
  // What the turn alone and a pause wait on, apart from the hand-over.
  std::mutex control_;
  std::condition_variable controlled_;
  std::atomic<size_t> running_{0};    // checks under way (and workers about to take one)
  std::atomic<uint64_t> endedChecks_{0};
  std::atomic<size_t> gate_{0};       // nonzero: no worker takes a file (closed, alone, or wanted)
  std::atomic<size_t> aloneWanted_{0};
  std::atomic<size_t> endWaiters_{0}; // waiting in AnotherCheckEnded
  bool alone_ = false;                // the turn alone is held; under control_
  std::atomic<uint64_t> bytesKept_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> spent_{false};    // the budget refused a file: no worker takes another
  std::unique_ptr<std::unique_ptr<Worker>[]> workers_;  // as many as may start
  std::atomic<size_t> started_{0};    // of them, those started
};

#endif  // TOOLS_APEDEMUX_COMMANDS_VERIFY_WORKERS_H
