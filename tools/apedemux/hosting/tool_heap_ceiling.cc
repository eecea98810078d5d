// The tool's own memory under a ceiling, in the builds that test it: linked
// into the program only there (never into a release). When the environment
// variable APEDEMUX_TEST_TOOL_MEMORY holds a number of bytes at the first
// allocation, the blocks of operator new may hold no more than that at once:
// an allocation that would pass it throws std::bad_alloc, as one does when
// the machine, a cgroup or an address-space limit has no more to give. The
// module's memory has its own ceiling (tool_memory.cc); with both, the tests
// stand in for a limit on the whole process under AddressSanitizer, which
// cannot run under one. Unset, nothing is limited.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Each block carries its size in front, so that a delete gives it back.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(uint64_t) ? alignof(std::max_align_t) : sizeof(uint64_t);

uint64_t Ceiling() {
  static const uint64_t ceiling = [] {
    const char* text = std::getenv("APEDEMUX_TEST_TOOL_MEMORY");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : UINT64_MAX;
  }();
  return ceiling;
}

std::atomic<uint64_t> held{0};

void* Allocate(size_t bytes) noexcept {
  if (bytes > SIZE_MAX - kHeader) return nullptr;
  if (held.fetch_add(bytes) + bytes > Ceiling()) {
    held.fetch_sub(bytes);
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(kHeader + bytes));
  if (block == nullptr) {
    held.fetch_sub(bytes);
    return nullptr;
  }
  *reinterpret_cast<uint64_t*>(block) = bytes;
  return block + kHeader;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
  held.fetch_sub(*reinterpret_cast<uint64_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t bytes) {
  for (;;) {
    if (void* p = Allocate(bytes > 0 ? bytes : 1)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
void* operator new[](size_t bytes) { return operator new(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes > 0 ? bytes : 1); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes > 0 ? bytes : 1); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
