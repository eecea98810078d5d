#include "tools/host_library/host_records.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "host/host_library.h"
#include "host/host_records.h"

namespace {

thread_local HostRecords* current = nullptr;

// The records of calls made outside every session, kept to the end of the
// process; the lock makes them safe from any thread.
struct Pool {
  std::mutex lock;
  HostRecords records;
};

Pool& ProcessPool() {
  static Pool pool;
  return pool;
}

void* Allocate(size_t size) {
  if (current != nullptr) return current->Allocate(size);
  Pool& pool = ProcessPool();
  const std::lock_guard<std::mutex> guard(pool.lock);
  return pool.records.Allocate(size);
}

}  // namespace

HostRecords::~HostRecords() {
  for (void* block : blocks_) std::free(block);
}

void* HostRecords::Allocate(size_t size) {
  // Reserve first, so that a block is never allocated without its place;
  // no exception crosses into the module, which is told null instead.
  try {
    blocks_.reserve(blocks_.size() + 1);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  blocks_.push_back(block);
  bytes_ += size;
  return block;
}

HostRecordScope::HostRecordScope(HostRecords* records) : previous_(current) { current = records; }

HostRecordScope::~HostRecordScope() { current = previous_; }

extern "C" {

MediaFileInfo* APE_CALL MFICreate(void) { return static_cast<MediaFileInfo*>(Allocate(sizeof(MediaFileInfo))); }

void* APE_CALL MFIAddProgram(MediaFileInfo* info, uint32_t, uint32_t) {
  auto* program = static_cast<MfiProgram*>(Allocate(sizeof(MfiProgram)));
  if (info != nullptr) info->program = program;
  return program;
}

void* APE_CALL MFIAddStream(MfiProgram* program, uint32_t, uint32_t, uint32_t) {
  auto* stream = static_cast<MfiStream*>(Allocate(sizeof(MfiStream)));
  if (program != nullptr) program->stream = stream;
  return stream;
}

ExtraDataRecord* APE_CALL MallocExtraData(void) {
  return static_cast<ExtraDataRecord*>(Allocate(sizeof(ExtraDataRecord)));
}

void* APE_CALL KXMalloc(uint32_t size) { return Allocate(size); }

}  // extern "C"
