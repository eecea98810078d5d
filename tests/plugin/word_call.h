// Calls a function the way the host does: pushes argument words, last first,
// calls, and reports how far the stack pointer moved across the whole call.
// A stdcall callee that removes exactly the words pushed leaves a difference
// of 0; one that removes too few (cdecl, or fewer declared words) leaves a
// negative difference, one that removes too many a positive one. 32-bit
// Windows only.
#ifndef TESTS_PLUGIN_WORD_CALL_H
#define TESTS_PLUGIN_WORD_CALL_H

#include <cstdint>
#include <vector>

struct WordCall {
  uint64_t result;   // EDX:EAX after the call
  int32_t espDelta;  // ESP after the return minus ESP before the first push, in bytes

  uint32_t Low() const { return static_cast<uint32_t>(result); }
  int64_t Signed64() const { return static_cast<int64_t>(result); }
};

// |words[0]| is the first argument. Before the pushes the stack pointer is
// moved down by |misalign| bytes (a multiple of 4), since the host promises
// no more than 4-byte alignment.
WordCall CallWithWords(const void* function, const std::vector<uint32_t>& words, uint32_t misalign = 0);

// A pointer as the 32-bit word the host pushes.
template <typename T>
uint32_t Word(T* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

#endif  // TESTS_PLUGIN_WORD_CALL_H
