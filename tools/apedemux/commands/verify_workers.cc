#include "tools/apedemux/commands/verify_workers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "tools/apedemux/platform/process.h"
#include "tools/apedemux/platform/signals.h"

namespace {

// Whether |r| is a file that did not open for want of a descriptor.
bool OutOfDescriptorsAtOpen(const VerifyResult& r) {
  if (r.verdict != Verdict::kCannotRead || r.problems.size() != 1) return false;
  const VerifyProblem& p = r.problems.front();
  if (p.code != VerifyProblemCode::kOpen || !p.failure) return false;
  return OutOfDescriptors(SystemError{p.failure->error.errnoValue, p.failure->error.windowsCode});
}

// Whether |r| is one that a check alone may change: memory or descriptors
// found wanting beside other checks.
bool WantsAlone(const VerifyResult& r) { return r.verdict == Verdict::kCannotCheck || OutOfDescriptorsAtOpen(r); }

// The result of an entry no check starts on: what the walk could not
// examine, or a file left for a later run, nothing read.
VerifyResult NotStarted(const WalkEntry& e) {
  if (e.kind != WalkKind::kFile) return Unexamined(e);
  VerifyResult later;
  later.file = e.path;
  later.leftForLater = true;
  return later;
}

}  // namespace

OrderedChecks::OrderedChecks(const std::vector<WalkEntry>& entries, unsigned asked, CheckPlan plan)
    : entries_(entries), plan_(plan), budget_(TableBudget::DefaultBytes()) {
  Start(Workers(asked, entries.size()));
}

unsigned OrderedChecks::Workers(unsigned asked, size_t entries) {
  const unsigned cores = UsableCores();
  unsigned jobs = asked > 0 ? std::min(asked, kJobsPerCore * cores) : cores;
  if (const std::optional<unsigned> free = FreeDescriptors()) {
    const unsigned room = *free > kSpareDescriptors ? (*free - kSpareDescriptors) / kDescriptorsPerCheck : 0;
    jobs = std::min(jobs, std::max(room, 1u));
  }
  return static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(entries, 1)));
}

// Each worker after the first holds its headroom until every worker has
// started, so that the last to start leaves room for the checks of all; the
// workers take no file before the reorder buffer is made, for as many as
// started, in that room.
void OrderedChecks::Start(unsigned jobs) {
  workers_.reserve(jobs);
  std::vector<std::unique_ptr<uint8_t[]>> headroom;
  headroom.reserve(jobs);
  for (unsigned i = 0; i < jobs; ++i) {
    try {
      auto w = std::make_unique<Worker>();
      w->buffer = std::make_unique<ReadBuffer>(kThreadReadBufferBytes);
      if (i > 0) headroom.emplace_back(new uint8_t[kCheckHeadroom]);
      Worker& started = *w;
      started.thread = std::thread([this, &started] { Work(started); });
      workers_.push_back(std::move(w));
    } catch (const std::bad_alloc&) {
      if (workers_.empty()) throw;
      break;
    } catch (const std::system_error&) {
      if (workers_.empty()) throw;
      break;
    }
  }
  headroom.clear();
  try {
    window_ = std::max<size_t>(4 * workers_.size(), 16);
    slots_.resize(window_);
  } catch (const std::bad_alloc&) {
    Stop();
    throw;
  }
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
  }
  room_.notify_all();
}

void OrderedChecks::Next(std::vector<VerifyResult>* batch, const std::function<void()>& onTick) {
  batch->clear();
  if (batch->capacity() < window_) batch->reserve(window_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (nextOut_ >= entries_.size()) return;
    for (std::optional<VerifyResult>* slot = &slots_[nextOut_ % window_]; slot->has_value();
         slot = &slots_[nextOut_ % window_]) {
      batch->push_back(std::move(**slot));
      slot->reset();
      --ready_;
      if (++nextOut_ >= entries_.size()) break;
    }
    // Once the budget is spent no check starts: the printer makes the
    // results of the entries left, with no worker between.
    if (spent_.load() && nextOut_ == nextIn_) {
      while (nextIn_ < entries_.size() && batch->size() < window_) {
        try {
          batch->push_back(NotStarted(entries_[nextIn_]));
        } catch (const std::bad_alloc&) {
          VerifyResult none;
          none.verdict = Verdict::kCannotCheck;
          batch->push_back(std::move(none));
        }
        nextOut_ = ++nextIn_;
      }
    }
    if (!batch->empty()) {
      const size_t wake = std::min(idle_, batch->size());
      lock.unlock();
      for (size_t i = 0; i < wake; ++i) room_.notify_one();
      return;
    }
    if (Interrupted()) return;
    // The timeout only lets an interrupt and the progress line be seen
    // while a long file is checked.
    printerWaits_ = true;
    waitingSince_ = std::chrono::steady_clock::now();
    // A check waiting to run alone waits for the printer to have let go of
    // every result before its own.
    if (aloneWanted_ > 0) ended_.notify_all();
    arrived_.wait_for(lock, kTick);
    printerWaits_ = false;
    lock.unlock();
    onTick();
    lock.lock();
  }
}

uint64_t OrderedChecks::BytesRead() const {
  uint64_t bytes = bytesKept_.load(std::memory_order_relaxed);
  for (const std::unique_ptr<Worker>& w : workers_) bytes += w->reading.load(std::memory_order_relaxed);
  return bytes;
}

void OrderedChecks::Stop() {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    stop_.store(true);
  }
  room_.notify_all();
  ended_.notify_all();
  for (const std::unique_ptr<Worker>& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void OrderedChecks::Work(Worker& w) {
  const ReadBufferLoan loan(*w.buffer);
  for (;;) {
    const std::optional<size_t> index = Take();
    if (!index) return;
    VerifyResult r = Produce(w, *index);
    Hand(*index, std::move(r));
  }
}

std::optional<size_t> OrderedChecks::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_.load() && !spent_.load() && nextIn_ < entries_.size() &&
         (!open_ || nextIn_ >= nextOut_ + window_ || alone_ || aloneWanted_ > 0)) {
    // The window is full: only the printer can open it.
    if (open_ && nextIn_ >= nextOut_ + window_ && PrinterHasBatch()) {
      printerWaits_ = false;
      arrived_.notify_one();
    }
    ++idle_;
    room_.wait(lock);
    --idle_;
  }
  if (stop_.load() || spent_.load() || nextIn_ >= entries_.size()) return std::nullopt;
  ++running_;
  return nextIn_++;
}

void OrderedChecks::Hand(size_t index, VerifyResult r) {
  bool wake;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    slots_[index % window_] = std::move(r);
    ++ready_;
    --running_;
    ++endedChecks_;
    wake = PrinterHasBatch() && (2 * ready_ >= window_ || nextIn_ >= entries_.size() || spent_.load() ||
                                 std::chrono::steady_clock::now() - waitingSince_ >= kBatchWait);
    if (wake) printerWaits_ = false;
  }
  ended_.notify_all();
  if (wake) arrived_.notify_one();
}

// Whether the printer waits and the result it waits for is ready; called
// with the lock held.
bool OrderedChecks::PrinterHasBatch() const {
  return printerWaits_ && nextOut_ < entries_.size() && slots_[nextOut_ % window_].has_value();
}

// A result that not even memory enough to name its file was found for is a
// kCannotCheck without problems, which the printer names.
VerifyResult OrderedChecks::Produce(Worker& w, size_t index) {
  const WalkEntry& e = entries_[index];
  try {
    if (e.kind != WalkKind::kFile) return Unexamined(e);
    if (plan_.budget != nullptr && !plan_.budget->MayStart()) {
      // Every later file is refused too (ReadBudget): no worker takes one.
      spent_.store(true);
      return NotStarted(e);
    }
    return Check(w, index);
  } catch (const std::bad_alloc&) {
  }
  VerifyResult none;
  none.verdict = Verdict::kCannotCheck;
  return none;
}

VerifyResult OrderedChecks::Check(Worker& w, size_t index) {
  const std::string& path = entries_[index].path;
  uint64_t seen = EndedChecks();
  std::optional<VerifyResult> r = Attempt(w, index);
  if (r && OutOfDescriptorsAtOpen(*r) && AnotherCheckEnded(&seen)) r = Attempt(w, index);
  if (!r || WantsAlone(*r)) {
    struct Turn {
      OrderedChecks* checks;
      bool held;
      ~Turn() { checks->LeaveAlone(held); }
    } turn{this, EnterAlone(index)};
    r = Attempt(w, index);
  }
  bytesKept_.fetch_add(w.reading.exchange(0), std::memory_order_relaxed);
  return r ? std::move(*r) : CannotCheck(path);
}

// One check of |path|; nothing when it met std::bad_alloc. The bytes it
// reads are the worker's until its result is kept.
std::optional<VerifyResult> OrderedChecks::Attempt(Worker& w, size_t index) {
  w.reading.store(0, std::memory_order_relaxed);
  try {
    return VerifyFile(entries_[index], stop_, &budget_, &w.reading, plan_.identify, {plan_.sameFiles, index});
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

uint64_t OrderedChecks::EndedChecks() {
  const std::lock_guard<std::mutex> guard(mutex_);
  return endedChecks_;
}

bool OrderedChecks::AnotherCheckEnded(uint64_t* seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  ended_.wait(lock, [&] { return stop_.load() || endedChecks_ != *seen || running_ <= 1; });
  const bool ended = endedChecks_ != *seen;
  *seen = endedChecks_;
  return ended && !stop_.load();
}

bool OrderedChecks::EnterAlone(std::optional<size_t> checking) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool running = checking.has_value();
  if (running) --running_;
  ++aloneWanted_;
  ended_.notify_all();
  for (;;) {
    if (stop_.load()) break;
    if (!alone_ && running_ == 0 && (!running || (nextOut_ == *checking && printerWaits_))) break;
    // The results before this one go to the printer now, not at its tick.
    if (running && PrinterHasBatch()) {
      printerWaits_ = false;
      arrived_.notify_one();
    }
    ended_.wait(lock);
  }
  --aloneWanted_;
  if (running) ++running_;
  if (stop_.load()) return false;
  alone_ = true;
  return true;
}

void OrderedChecks::LeaveAlone(bool held) {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (held) alone_ = false;
  }
  room_.notify_all();
  ended_.notify_all();
}

OrderedChecks::Pause::Pause(OrderedChecks& checks) : checks_(checks), held_(checks.EnterAlone(std::nullopt)) {}

OrderedChecks::Pause::~Pause() { checks_.LeaveAlone(held_); }
