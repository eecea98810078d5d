// Blocks of the C runtime's heap under a ceiling that the tests set through
// an environment variable: the one shape of the tool's two test seams on
// memory (the module's, tool_memory.cc; the tool's own, tool_heap_ceiling.cc).
// When the variable holds a number of bytes at the first allocation, the
// blocks given out may hold no more than that at once: Allocate then returns
// null, as the machine, a cgroup or an address-space limit does when it has
// no more to give. Unset, nothing is limited. Header-only: each seam is an
// object library of its own, linked whole into the program that takes it.
#ifndef TOOLS_APEDEMUX_HOSTING_CEILING_HEAP_H
#define TOOLS_APEDEMUX_HOSTING_CEILING_HEAP_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

class CeilingHeap {
 public:
  // |variable| names the environment variable; it must outlive the heap.
  explicit constexpr CeilingHeap(const char* variable) : variable_(variable) {}

  // A block of |bytes|, or null when it would pass the ceiling or the C
  // runtime has none.
  void* Allocate(size_t bytes) noexcept {
    if (bytes > SIZE_MAX - kHeader) return nullptr;
    if (held_.fetch_add(bytes) + bytes > Ceiling()) {
      held_.fetch_sub(bytes);
      return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + bytes));
    if (block == nullptr) {
      held_.fetch_sub(bytes);
      return nullptr;
    }
    *reinterpret_cast<uint64_t*>(block) = bytes;
    return block + kHeader;
  }

  void Free(void* p) noexcept {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    held_.fetch_sub(*reinterpret_cast<uint64_t*>(block));
    std::free(block);
  }

 private:
  // Each block carries its size in front, so that a free gives it back.
  static constexpr size_t kHeader =
      alignof(std::max_align_t) > sizeof(uint64_t) ? alignof(std::max_align_t) : sizeof(uint64_t);

  uint64_t Ceiling() noexcept {
    uint64_t c = ceiling_.load(std::memory_order_relaxed);
    if (c == 0) {
      const char* text = std::getenv(variable_);
      c = text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : UINT64_MAX;
      // 0 marks "not read yet"; a ceiling of 0 bytes is one of 1.
      if (c == 0) c = 1;
      ceiling_.store(c, std::memory_order_relaxed);
    }
    return c;
  }

  const char* const variable_;
  std::atomic<uint64_t> ceiling_{0};
  std::atomic<uint64_t> held_{0};
};

#endif  // TOOLS_APEDEMUX_HOSTING_CEILING_HEAP_H
