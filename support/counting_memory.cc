#include "support/counting_memory.h"

#include <cstdlib>

#include "host/module_memory.h"

namespace {

// Each block carries its size in front of it, so that frees can be counted in
// bytes; the header keeps the block as aligned as malloc's.
constexpr size_t kHeader = 16;

size_t liveBlocks = 0;
size_t liveBytes = 0;
uint64_t total = 0;
uint64_t attempts = 0;
uint64_t failAt = 0;

}  // namespace

void* ModuleAllocate(size_t count, size_t size) {
  ++attempts;
  if (failAt != 0 && attempts == failAt) {
    failAt = 0;
    return nullptr;
  }
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  const size_t bytes = count * size;
  if (bytes > static_cast<size_t>(-1) - kHeader) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(kHeader + bytes));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(raw) = bytes;
  ++liveBlocks;
  liveBytes += bytes;
  ++total;
  return raw + kHeader;
}

void ModuleFree(void* block) {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - kHeader;
  --liveBlocks;
  liveBytes -= *reinterpret_cast<size_t*>(raw);
  std::free(raw);
}

namespace counting_memory {

size_t LiveBlocks() { return liveBlocks; }
size_t LiveBytes() { return liveBytes; }
uint64_t TotalAllocations() { return total; }
void FailAllocation(uint64_t k) { failAt = k == 0 ? 0 : attempts + k; }

}  // namespace counting_memory
