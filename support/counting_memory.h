// The tests' side of the module's allocation seam: it counts live blocks and
// bytes, and can make the k-th allocation from now fail.
#ifndef SUPPORT_COUNTING_MEMORY_H
#define SUPPORT_COUNTING_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace counting_memory {

size_t LiveBlocks();
size_t LiveBytes();
// Allocations made since the program started (failed ones not included).
uint64_t TotalAllocations();
// The k-th allocation from now (1 for the next) returns null; 0 disables.
void FailAllocation(uint64_t k);

}  // namespace counting_memory

#endif  // SUPPORT_COUNTING_MEMORY_H
