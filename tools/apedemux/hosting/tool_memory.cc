// The module's memory in the tool: the C runtime's, as in the DLL, with one
// seam for the tests. When the environment variable
// APEDEMUX_TEST_MODULE_MEMORY holds a number of bytes at the first
// allocation, the module may hold no more than that at once: an allocation
// that would pass it fails, as one fails when the machine, a cgroup or an
// address-space limit has no more to give. The tests stand in for those
// limits with it, portably and under AddressSanitizer (which reserves more
// address space than any such limit leaves). Unset, nothing is limited.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/module_memory.h"

namespace {

// Each block carries its size in front, so that a free gives it back.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(uint64_t) ? alignof(std::max_align_t) : sizeof(uint64_t);

uint64_t Ceiling() {
  static const uint64_t ceiling = [] {
    const char* text = std::getenv("APEDEMUX_TEST_MODULE_MEMORY");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : UINT64_MAX;
  }();
  return ceiling;
}

std::atomic<uint64_t> held{0};

}  // namespace

void* ModuleAllocate(size_t count, size_t size) {
  if (size != 0 && count > (SIZE_MAX - kHeader) / size) return nullptr;
  const size_t bytes = count * size;
  const uint64_t ceiling = Ceiling();
  if (held.fetch_add(bytes) + bytes > ceiling) {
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

void ModuleFree(void* block) {
  if (block == nullptr) return;
  unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
  held.fetch_sub(*reinterpret_cast<uint64_t*>(start));
  std::free(start);
}
