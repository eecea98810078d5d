// The tool's own memory under a ceiling, in the builds that test it: linked
// into the program only there (never into a release). When the environment
// variable APEDEMUX_TEST_TOOL_MEMORY holds a number of bytes at the first
// allocation, the blocks of operator new may hold no more than that at once:
// an allocation that would pass it throws std::bad_alloc, as one does when
// the machine, a cgroup or an address-space limit has no more to give. The
// module's memory has its own ceiling (tool_memory.cc); with both, the tests
// stand in for a limit on the whole process under AddressSanitizer, which
// cannot run under one. Unset, nothing is limited.
#include <cstddef>
#include <new>

#include "tools/apedemux/hosting/ceiling_heap.h"

namespace {

// Constant-initialized (the constructor is constexpr): ready before any
// allocation, whatever the order of the program's other initializers.
CeilingHeap heap("APEDEMUX_TEST_TOOL_MEMORY");

void* Allocate(size_t bytes) noexcept { return heap.Allocate(bytes); }
void Free(void* p) noexcept { heap.Free(p); }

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
