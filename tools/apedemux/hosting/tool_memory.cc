// The module's memory in the tool: the C runtime's, as in the DLL, with one
// seam for the tests. When the environment variable
// APEDEMUX_TEST_MODULE_MEMORY holds a number of bytes at the first
// allocation, the module may hold no more than that at once: an allocation
// that would pass it fails, as one fails when the machine, a cgroup or an
// address-space limit has no more to give. The tests stand in for those
// limits with it, portably and under AddressSanitizer (which reserves more
// address space than any such limit leaves). Unset, nothing is limited.
#include <cstddef>
#include <cstdint>

#include "host/module_memory.h"
#include "tools/apedemux/hosting/ceiling_heap.h"

namespace {

// Constant-initialized (the constructor is constexpr): ready before any
// allocation, whatever the order of the program's other initializers.
CeilingHeap heap("APEDEMUX_TEST_MODULE_MEMORY");

}  // namespace

void* ModuleAllocate(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return heap.Allocate(count * size);
}

void ModuleFree(void* block) { heap.Free(block); }
