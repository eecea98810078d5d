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

template <typename Ready>
void OrderedChecks::WakeUp::Sleep(std::chrono::milliseconds timeout, const Ready& ready) {
  // Asleep before the last look: a Wake after it finds the flag set.
  asleep_.store(true);
  if (!ready()) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return woken_; });
    woken_ = false;
  }
  asleep_.store(false);
}

void OrderedChecks::WakeUp::Wake() {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    woken_ = true;
  }
  cv_.notify_one();
}

int64_t OrderedChecks::Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The first entries are walked here, as many as the workers would be:
// more than there are entries would only wait. The reorder buffer is made
// for the workers that started, in the room they left, and the walk goes
// on on its thread from there.
OrderedChecks::OrderedChecks(EntrySource& source, unsigned asked, CheckPlan plan)
    : source_(source), plan_(plan), budget_(TableBudget::DefaultBytes()) {
  const unsigned jobs = Jobs(asked);
  std::vector<WalkEntry> first;
  first.reserve(jobs);
  bool ended = false;
  while (!ended && first.size() < jobs) {
    WalkEntry e;
    ended = Interrupted() || !source_.Next(&e);
    if (!ended) first.push_back(std::move(e));
  }
  workers_.reset(new std::unique_ptr<Worker>[jobs]);
  gate_.store(1);  // opened once the workers have started
  Start(static_cast<unsigned>(std::min<size_t>(jobs, std::max<size_t>(first.size(), 1))));
  try {
    // The window leaves room beside it for a check and for the printer's
    // batch of it; short of memory it is halved, down to the least, never
    // fewer than the first entries, which takes no more room than itself.
    const size_t least = std::max(kLeastWindow, first.size());
    for (size_t want = std::max(std::min(kWindowPerWorker * started_.load(), kMostWindow), least);; want /= 2) {
      want = std::max(want, least);
      try {
        slots_.reset(new Slot[want]);
        if (want > least) std::unique_ptr<uint8_t[]>(new uint8_t[kCheckHeadroom + want * sizeof(CheckedEntry)]);
        window_ = want;
        break;
      } catch (const std::bad_alloc&) {
        slots_.reset();
        if (want == least) throw;
      }
    }
    ahead_ = std::min(window_, std::max<size_t>(kLeastAhead, kAheadPerWorker * started_.load()));
    for (WalkEntry& e : first) Found(std::move(e));
    first.clear();
    if (ended) {
      walkEnded_.store(true);
    } else {
      walker_ = std::thread([this] { Walk(); });
    }
  } catch (...) {
    Stop();
    throw;
  }
  gate_.fetch_sub(1);
  NotifyControl();
}

// |e| walked: the next entry of the buffer, counted.
void OrderedChecks::Found(WalkEntry e) {
  const size_t n = walked_.load();
  Slot& slot = slots_[n % window_];
  slot.entry = std::move(e);
  if (slot.entry.kind != WalkKind::kNoApeFiles) filesFound_.fetch_add(1, std::memory_order_relaxed);
  if (slot.entry.kind == WalkKind::kFile) {
    bytesFound_.fetch_add(slot.entry.bytes, std::memory_order_relaxed);
    if (slot.entry.bytes == 0) unsized_.store(true, std::memory_order_relaxed);
  }
  walked_.store(n + 1);
}

unsigned OrderedChecks::Jobs(unsigned asked) {
  const unsigned cores = UsableCores();
  unsigned jobs = asked > 0 ? std::min(asked, kJobsPerCore * cores) : cores;
  if (const std::optional<unsigned> free = FreeDescriptors()) {
    const unsigned kept = kSpareDescriptors + kWalkDescriptors;
    const unsigned room = *free > kept ? (*free - kept) / kDescriptorsPerCheck : 0;
    jobs = std::min(jobs, std::max(room, 1u));
  }
  return std::max(jobs, 1u);
}

// Each worker after the first holds its headroom until every worker has
// started, so that the last to start leaves room for the checks of all; no
// worker takes a file before then (the gate stays shut).
void OrderedChecks::Start(unsigned jobs) {
  std::vector<std::unique_ptr<uint8_t[]>> headroom;
  headroom.reserve(jobs);
  for (unsigned i = 0; i < jobs; ++i) {
    try {
      auto w = std::make_unique<Worker>();
      w->buffer = std::make_unique<ReadBuffer>(kThreadReadBufferBytes);
      if (i > 0) headroom.emplace_back(new uint8_t[kCheckHeadroom]);
      Worker& started = *w;
      started.thread = std::thread([this, &started] { Work(started); });
      workers_[i] = std::move(w);
      started_.store(i + 1);
    } catch (const std::bad_alloc&) {
      if (i == 0) throw;
      break;
    } catch (const std::system_error&) {
      if (i == 0) throw;
      break;
    }
  }
}

// The walk, at most a window ahead of the printer. A walk that found no
// memory ends, its failure kept for the printer.
void OrderedChecks::Walk() {
  try {
    for (size_t n = walked_.load();; ++n) {
      const auto room = [&] {
        return stop_.load() || (n < nextOut_.load() + window_ && n < nextIn_.load() + ahead_);
      };
      while (!room()) walkWake_.Sleep(kTick, room);
      if (stop_.load() || Interrupted()) break;
      // The slot is free: the printer has taken what it held.
      Slot& slot = slots_[n % window_];
      bool more = false;
      try {
        more = source_.Next(&slot.entry);
      } catch (const std::bad_alloc&) {
        // Once more with no check running, as a check that found none.
        struct Turn {
          OrderedChecks* checks;
          bool held;
          ~Turn() { checks->LeaveAlone(held); }
        } turn{this, EnterAlone(std::nullopt)};
        more = turn.held && source_.Next(&slot.entry);
      }
      if (!more) break;
      Found(std::move(slot.entry));
      if (sleepers_.load() > 0) WakeWorker();
      if (spent_.load() && printerWake_.asleep()) printerWake_.Wake();
    }
  } catch (...) {
    walkFailure_ = std::current_exception();
  }
  walkEnded_.store(true);
  for (size_t i = 0; i < started_.load(); ++i) {
    if (workers_[i]->wake.asleep()) workers_[i]->wake.Wake();
  }
  printerWake_.Wake();
}

void OrderedChecks::WakeWorker() {
  const size_t started = started_.load();
  for (size_t i = 0; i < started; ++i) {
    if (workers_[i]->wake.asleep()) {
      workers_[i]->wake.Wake();
      return;
    }
  }
}

void OrderedChecks::Next(std::vector<CheckedEntry>* batch, const std::function<void()>& onTick) {
  batch->clear();
  // Room for a window's results, or as much as memory gives: a batch never
  // grows past its room, so that no result is lost to a shortage.
  for (size_t want = window_; batch->capacity() < want; want /= 2) {
    try {
      batch->reserve(want);
    } catch (const std::bad_alloc&) {
      if (want == 1) throw;
    }
  }
  const size_t room = batch->capacity();
  size_t out = nextOut_.load();
  for (;;) {
    while (batch->size() < room) {
      Slot& slot = slots_[out % window_];
      if (!slot.ready.load()) break;
      batch->push_back({std::move(slot.entry), std::move(*slot.result)});
      slot.result.reset();
      slot.ready.store(false);
      nextOut_.store(++out);
    }
    // Once the budget is spent no check starts: the printer makes the
    // results of the entries left, with no worker between.
    while (spent_.load() && batch->size() < room) {
      size_t in = nextIn_.load();
      if (in != out || in >= walked_.load() || !nextIn_.compare_exchange_strong(in, in + 1)) break;
      Slot& slot = slots_[in % window_];
      VerifyResult r;
      try {
        r = NotStarted(slot.entry);
      } catch (const std::bad_alloc&) {
        r.verdict = Verdict::kCannotCheck;
      }
      batch->push_back({std::move(slot.entry), std::move(r)});
      nextOut_.store(++out);
    }
    // The walk, waiting for room, is woken for half a window of it, or
    // at once when the workers have nothing left to take.
    if (!batch->empty()) {
      if (walkWake_.asleep() && (2 * (out + window_ - walked_.load()) >= window_ || nextIn_.load() >= walked_.load())) {
        walkWake_.Wake();
      }
      return;
    }
    if (walkEnded_.load() && out >= walked_.load()) {
      if (walkFailure_) std::rethrow_exception(walkFailure_);
      return;
    }
    if (Interrupted()) return;
    // The timeout only lets an interrupt and the progress line be seen
    // while a long file is checked.
    printerSince_.store(Now());
    printerWake_.Sleep(kTick, [&] {
      // A check waiting to run alone waits for the printer to have let go
      // of every result before its own.
      if (aloneWanted_.load() > 0) NotifyControl();
      return stop_.load() || slots_[out % window_].ready.load() || (walkEnded_.load() && out >= walked_.load()) ||
             (spent_.load() && nextIn_.load() == out && out < walked_.load());
    });
    onTick();
  }
}

uint64_t OrderedChecks::BytesRead() const {
  uint64_t bytes = bytesKept_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < started_.load(); ++i) bytes += workers_[i]->reading.load(std::memory_order_relaxed);
  return bytes;
}

void OrderedChecks::Stop() {
  stop_.store(true);
  walkWake_.Wake();
  for (size_t i = 0; i < started_.load(); ++i) workers_[i]->wake.Wake();
  NotifyControl();
  if (walker_.joinable()) walker_.join();
  for (size_t i = 0; i < started_.load(); ++i) {
    if (workers_[i]->thread.joinable()) workers_[i]->thread.join();
  }
}

void OrderedChecks::NotifyControl() {
  { const std::lock_guard<std::mutex> guard(control_); }
  controlled_.notify_all();
}

void OrderedChecks::Work(Worker& w) {
  const ReadBufferLoan loan(*w.buffer);
  for (;;) {
    const std::optional<size_t> index = Take(w);
    if (!index) return;
    VerifyResult r = Produce(w, *index);
    Hand(*index, std::move(r));
  }
}

// A worker counts itself among the running before it looks at the gate, and
// a check that wants the turn alone shuts the gate before it counts them:
// one of the two sees the other.
std::optional<size_t> OrderedChecks::Take(Worker& w) {
  for (;;) {
    if (stop_.load() || spent_.load()) return std::nullopt;
    running_.fetch_add(1);
    if (gate_.load() != 0) {
      Ended();
      std::unique_lock<std::mutex> lock(control_);
      controlled_.wait_for(lock, kTick, [this] { return stop_.load() || gate_.load() == 0; });
      continue;
    }
    size_t in = nextIn_.load();
    if (in < walked_.load()) {
      if (nextIn_.compare_exchange_weak(in, in + 1)) {
        // The walk, waiting for the workers, is woken for half its lead.
        if (walkWake_.asleep() && walked_.load() <= in + 1 + ahead_ / 2) walkWake_.Wake();
        return in;
      }
      Ended();
      continue;
    }
    Ended();
    if (walkEnded_.load() && nextIn_.load() >= walked_.load()) return std::nullopt;
    // The walk waits for room: only the printer can make it.
    if (walkWake_.asleep() && printerWake_.asleep() && slots_[nextOut_.load() % window_].ready.load()) {
      printerWake_.Wake();
    }
    sleepers_.fetch_add(1);
    w.wake.Sleep(kTick, [this] {
      return stop_.load() || spent_.load() || walkEnded_.load() || nextIn_.load() < walked_.load();
    });
    sleepers_.fetch_sub(1);
  }
}

void OrderedChecks::Ended() {
  running_.fetch_sub(1);
  if (aloneWanted_.load() > 0 || endWaiters_.load() > 0) NotifyControl();
}

void OrderedChecks::Hand(size_t index, VerifyResult r) {
  Slot& slot = slots_[index % window_];
  slot.result = std::move(r);
  slot.ready.store(true);
  endedChecks_.fetch_add(1);
  Ended();
  WakePrinterForBatch(index);
}

// The printer wakes for a batch (above), looked at only while it sleeps
// and the result it waits for is there.
void OrderedChecks::WakePrinterForBatch(size_t handed) {
  if (!printerWake_.asleep()) return;
  const size_t out = nextOut_.load();
  if (!slots_[out % window_].ready.load()) return;
  const bool wake = out == 0 || handed < out || 2 * (handed + 1 - out) >= window_ ||
                    nextIn_.load() >= walked_.load() ||
                    spent_.load() || Now() - printerSince_.load() >= std::chrono::steady_clock::duration(kBatchWait).count();
  if (wake) printerWake_.Wake();
}

// A result that not even memory enough to name its file was found for is a
// kCannotCheck without problems, which the printer names.
VerifyResult OrderedChecks::Produce(Worker& w, size_t index) {
  const WalkEntry& e = slots_[index % window_].entry;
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
  const WalkEntry& entry = slots_[index % window_].entry;
  uint64_t seen = endedChecks_.load();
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
  return r ? std::move(*r) : CannotCheck(entry.path);
}

// One check of the entry at |index| of the walk, claimed as that entry's
// among the names of its file; nothing when it met std::bad_alloc. The
// bytes it reads are the worker's until its result is kept.
std::optional<VerifyResult> OrderedChecks::Attempt(Worker& w, size_t index) {
  w.reading.store(0, std::memory_order_relaxed);
  try {
    return VerifyFile(slots_[index % window_].entry, stop_, &budget_, &w.reading, plan_.identify,
                      {plan_.sameFiles, index});
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

bool OrderedChecks::AnotherCheckEnded(uint64_t* seen) {
  std::unique_lock<std::mutex> lock(control_);
  endWaiters_.fetch_add(1);
  const auto ended = [&] { return stop_.load() || endedChecks_.load() != *seen || running_.load() <= 1; };
  while (!ended()) controlled_.wait_for(lock, kBatchWait);
  endWaiters_.fetch_sub(1);
  const bool another = endedChecks_.load() != *seen;
  *seen = endedChecks_.load();
  return another && !stop_.load();
}

bool OrderedChecks::EnterAlone(std::optional<size_t> checking) {
  std::unique_lock<std::mutex> lock(control_);
  const bool running = checking.has_value();
  if (running) running_.fetch_sub(1);
  aloneWanted_.fetch_add(1);
  gate_.fetch_add(1);
  for (;;) {
    if (stop_.load()) break;
    if (!alone_ && running_.load() == 0 &&
        (!running || (nextOut_.load() == *checking && printerWake_.asleep() && WalkAtRest()))) {
      break;
    }
    // The results before this one go to the printer now, not at its tick;
    // the walk goes as far as it may.
    if (running && printerWake_.asleep() && slots_[nextOut_.load() % window_].ready.load()) printerWake_.Wake();
    if (running && walkWake_.asleep() && !WalkAtRest()) walkWake_.Wake();
    controlled_.wait_for(lock, kBatchWait);
  }
  aloneWanted_.fetch_sub(1);
  if (running) running_.fetch_add(1);
  if (stop_.load()) {
    gate_.fetch_sub(1);
    return false;
  }
  alone_ = true;  // the gate stays shut while it is held
  return true;
}

// Whether the walk has ended, or waits at the farthest it may go: where it
// stands then depends on the files taken and handed out alone, not on the
// moment, and so does the memory it holds.
bool OrderedChecks::WalkAtRest() const {
  if (walkEnded_.load()) return true;
  return walkWake_.asleep() && walked_.load() >= std::min(nextIn_.load() + ahead_, nextOut_.load() + window_);
}

void OrderedChecks::LeaveAlone(bool held) {
  {
    const std::lock_guard<std::mutex> guard(control_);
    if (held) {
      alone_ = false;
      gate_.fetch_sub(1);
    }
  }
  controlled_.notify_all();
}

OrderedChecks::Pause::Pause(OrderedChecks& checks) : checks_(checks), held_(checks.EnterAlone(std::nullopt)) {}

OrderedChecks::Pause::~Pause() { checks_.LeaveAlone(held_); }
