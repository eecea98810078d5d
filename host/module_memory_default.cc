/*
 * Backs the allocation pair with malloc and free, refusing products that would wrap size_t.
 */
#include <cstdlib>

#include "host/module_memory.h"

void* ModuleAllocate(size_t count, size_t size) {
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  const size_t bytes = count * size;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void ModuleFree(void* block) { std::free(block); }
