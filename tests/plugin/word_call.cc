#include "tests/plugin/word_call.h"

// int32_t ApeCallWords(const void* function, const uint32_t* words, uint32_t count,
//                      uint32_t misalign, uint64_t* result), cdecl.
// EBX keeps the stack pointer from before the pushes across the call (the
// callee preserves it, as every Windows convention requires); afterwards the
// stack pointer is put back from EBP whatever the callee removed.
__asm__(
    "  .text\n"
    "  .globl _ApeCallWords\n"
    "_ApeCallWords:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  subl 20(%ebp), %esp\n"   // misalign
    "  movl %esp, %ebx\n"       // before the pushes
    "  movl 12(%ebp), %esi\n"   // words
    "  movl 16(%ebp), %ecx\n"   // count
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %ebx, %ecx\n"       // after the return minus before the pushes
    "  movl 24(%ebp), %edi\n"
    "  movl %eax, (%edi)\n"
    "  movl %edx, 4(%edi)\n"
    "  movl %ecx, %eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

extern "C" int32_t ApeCallWords(const void* function, const uint32_t* words, uint32_t count, uint32_t misalign,
                                uint64_t* result);

WordCall CallWithWords(const void* function, const std::vector<uint32_t>& words, uint32_t misalign) {
  WordCall call{};
  call.espDelta = ApeCallWords(function, words.data(), static_cast<uint32_t>(words.size()), misalign, &call.result);
  return call;
}
