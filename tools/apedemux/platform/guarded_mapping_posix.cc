#include "tools/apedemux/platform/guarded_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace {

// The windows mapped at once, all files of all threads: a worker maps one
// at a time, and verify runs at most eight workers a core. A mapping that
// finds none free reads by copy.
constexpr int kSlots = 1024;

// A window as the handler sees it. Its owner sets the length before the
// base and clears the base first; the handler reads the base first, so it
// never takes a window for longer than it is.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
  std::atomic<size_t> lost{0};  // the first lost byte, from the base
};

Slot slots[kSlots];
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free,
              "the handler touches only lock-free atomics");

struct sigaction before {};
bool installed = false;
uintptr_t pageBytes = 0;

// The handler: a fault inside a window puts zeros from its page to the
// window's end and notes where; the read that met it goes on. mmap is a
// system call that takes no lock of the process's, safe here on Linux.
extern "C" void OnBusError(int signal, siginfo_t* info, void* context) {
  if (info->si_code > 0) {  // raised by a memory access, not sent
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& s : slots) {
      const uintptr_t base = s.base.load(std::memory_order_acquire);
      if (base == 0 || at < base) continue;
      const size_t length = s.length.load(std::memory_order_relaxed);
      if (at - base >= length) continue;
      // Whole pages, to the end of the window's last one.
      const uintptr_t page = at & ~(pageBytes - 1);
      const uintptr_t end = (base + length + pageBytes - 1) & ~(pageBytes - 1);
      void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                         -1, 0);
      if (zeros == MAP_FAILED) break;
      size_t lost = s.lost.load(std::memory_order_relaxed);
      while (page - base < lost && !s.lost.compare_exchange_weak(lost, page - base)) {
      }
      return;
    }
  }
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  // As if never caught: the access that raised it raises it again at the
  // default, which ends the process; one sent is sent again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

void Install() {
  pageBytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  installed = sigaction(SIGBUS, &action, &before) == 0;
}

}  // namespace

size_t PageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

bool GuardedMapping::Map(int descriptor, uint64_t offset, size_t length) {
  Unmap();
  static std::once_flag once;
  std::call_once(once, Install);
  if (!installed || length == 0) return false;
  for (int i = 0; i < kSlots && slot_ < 0; ++i) {
    bool free = false;
    if (slots[i].taken.compare_exchange_strong(free, true)) slot_ = i;
  }
  if (slot_ < 0) return false;
  void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor, static_cast<off_t>(offset));
  Slot& s = slots[slot_];
  if (base == MAP_FAILED) {
    s.taken.store(false);
    slot_ = -1;
    return false;
  }
  s.lost.store(length, std::memory_order_relaxed);
  s.length.store(length, std::memory_order_relaxed);
  s.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
  base_ = base;
  length_ = length;
  return true;
}

void GuardedMapping::Unmap() {
  if (slot_ < 0) return;
  Slot& s = slots[slot_];
  s.base.store(0, std::memory_order_release);
  munmap(base_, length_);
  s.taken.store(false);
  slot_ = -1;
  base_ = nullptr;
  length_ = 0;
}

size_t GuardedMapping::FirstLost() const {
  if (slot_ < 0) return length_;
  const size_t lost = slots[slot_].lost.load(std::memory_order_acquire);
  return lost < length_ ? lost : length_;
}
