// A stand-in for the host's media-information library: the five functions
// with the behaviour the module relies on, a call log and fault switches.
// Records are pre-filled with kHostSentinel, so a test can prove that the
// module wrote nothing it was not meant to. The stand-in owns what it hands
// out and frees it on HostStubReset. Every function may be called from any
// thread.
#ifndef SUPPORT_HOST_LIBRARY_STUB_H
#define SUPPORT_HOST_LIBRARY_STUB_H

#include <cstdint>

#include "host/call_convention.h"
#include "host/host_library.h"
#include "host/host_records.h"

constexpr uint8_t kHostSentinel = 0xA5;

enum HostStubFunction : uint32_t {
  kStubMFICreate = 1,
  kStubMFIAddProgram = 2,
  kStubMFIAddStream = 3,
  kStubMallocExtraData = 4,
  kStubKXMalloc = 5,
};

// Fault switches, each a bit of the mask given to HostStubSetFailures. While
// its bit is set, a kFail function returns null; a kLeave function hands out
// its record all the same (and logs it as its result) but leaves the
// reference to it empty (null) where it should have set it.
enum : uint32_t {
  kFailMFICreate = 1,
  kFailMallocExtraData = 2,
  kFailKXMalloc = 4,
  kLeaveProgramEmpty = 8,  // MFIAddProgram: the record's program reference
  kLeaveStreamEmpty = 16,  // MFIAddStream: the program's stream reference
};

struct HostStubCall {
  uint32_t function;  // a HostStubFunction
  uintptr_t args[4];  // in order; unused ones 0
  uintptr_t result;
};

extern "C" {
// Frees everything handed out, clears the log and the fault switches.
void APE_CALL HostStubReset(void);
void APE_CALL HostStubSetFailures(uint32_t mask);
uint32_t APE_CALL HostStubCallCount(void);
// Copies call |index| of the log to |out|; 0 when there is no such call.
int32_t APE_CALL HostStubGetCall(uint32_t index, HostStubCall* out);
}

#endif  // SUPPORT_HOST_LIBRARY_STUB_H
