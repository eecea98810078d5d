/*
 * Hands out sentinel-filled records for the host's functions, logs every call with its arguments
 * and result, and lets a test switch faults on. One process-wide StubState lies behind one mutex:
 * the exported functions take the lock, while Filled and Log expect their caller to hold it. A
 * media info leads to its program and a program to its stream, because each add function stores
 * the new record in the one it was given.
 */
#include "support/host_library_stub.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// |owned| keeps every non-null pointer from Filled until HostStubReset frees it.
struct StubState {
  std::vector<void*> owned;
  std::vector<HostStubCall> calls;
  uint32_t failures = 0;
};

StubState& State() {
  static StubState state;
  return state;
}

// Hosts call the library from several threads at once; every function holds
// this lock while it touches the state.
std::mutex& StateLock() {
  // Not recursive: an exported function that called another one would lock twice and hang.
  static std::mutex lock;
  return lock;
}

void* Filled(size_t size) {
  void* p = std::malloc(size);
  // A failed malloc is passed on as null and never enters |owned|.
  if (p != nullptr) {
    std::memset(p, kHostSentinel, size);
    State().owned.push_back(p);
  }
  return p;
}

uintptr_t Log(uint32_t function, uintptr_t result, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0,
              uintptr_t d = 0) {
  State().calls.push_back({function, {a, b, c, d}, result});
  return result;
}

}  // namespace

extern "C" {

MediaFileInfo* APE_CALL MFICreate(void) {
  const std::lock_guard<std::mutex> guard(StateLock());
  auto* info = (State().failures & kFailMFICreate) ? nullptr : static_cast<MediaFileInfo*>(Filled(sizeof(MediaFileInfo)));
  // A faulted call is logged too, with result 0.
  Log(kStubMFICreate, reinterpret_cast<uintptr_t>(info));
  return info;
}

void* APE_CALL MFIAddProgram(MediaFileInfo* info, uint32_t a, uint32_t b) {
  const std::lock_guard<std::mutex> guard(StateLock());
  auto* program = static_cast<MfiProgram*>(Filled(sizeof(MfiProgram)));
  // The empty case writes null over the sentinel, so the reference does not stay 0xA5 bytes. A
  // second call replaces the first program, which stays owned until the reset.
  if (info != nullptr) info->program = (State().failures & kLeaveProgramEmpty) ? nullptr : program;
  Log(kStubMFIAddProgram, reinterpret_cast<uintptr_t>(program), reinterpret_cast<uintptr_t>(info), a, b);
  return program;
}

void* APE_CALL MFIAddStream(MfiProgram* program, uint32_t a, uint32_t b, uint32_t fourCC) {
  const std::lock_guard<std::mutex> guard(StateLock());
  auto* stream = static_cast<MfiStream*>(Filled(sizeof(MfiStream)));
  if (program != nullptr) program->stream = (State().failures & kLeaveStreamEmpty) ? nullptr : stream;
  Log(kStubMFIAddStream, reinterpret_cast<uintptr_t>(stream), reinterpret_cast<uintptr_t>(program), a, b, fourCC);
  return stream;
}

ExtraDataRecord* APE_CALL MallocExtraData(void) {
  const std::lock_guard<std::mutex> guard(StateLock());
  auto* record = (State().failures & kFailMallocExtraData)
                     ? nullptr
                     : static_cast<ExtraDataRecord*>(Filled(sizeof(ExtraDataRecord)));
  Log(kStubMallocExtraData, reinterpret_cast<uintptr_t>(record));
  return record;
}

void* APE_CALL KXMalloc(uint32_t size) {
  const std::lock_guard<std::mutex> guard(StateLock());
  void* buffer = (State().failures & kFailKXMalloc) ? nullptr : Filled(size);
  Log(kStubKXMalloc, reinterpret_cast<uintptr_t>(buffer), size);
  return buffer;
}

void APE_CALL HostStubReset(void) {
  const std::lock_guard<std::mutex> guard(StateLock());
  // Must come before the assignment below, which drops the pointers without freeing them.
  for (void* p : State().owned) std::free(p);
  State() = StubState{};
}

void APE_CALL HostStubSetFailures(uint32_t mask) {
  const std::lock_guard<std::mutex> guard(StateLock());
  State().failures = mask;
}

uint32_t APE_CALL HostStubCallCount(void) {
  const std::lock_guard<std::mutex> guard(StateLock());
  return static_cast<uint32_t>(State().calls.size());
}

int32_t APE_CALL HostStubGetCall(uint32_t index, HostStubCall* out) {
  const std::lock_guard<std::mutex> guard(StateLock());
  // |out| is left untouched here.
  if (index >= State().calls.size()) return 0;
  *out = State().calls[index];
  return 1;
}

}  // extern "C"
