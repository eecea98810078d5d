#include "tools/host_library/session_records.h"

#include <cstdlib>
#include <mutex>
#include <new>


namespace {

thread_local SessionRecords* current = nullptr;

// The records of calls made outside every session, kept to the end of the
// process; the lock makes them safe from any thread.
struct Pool {
  std::mutex lock;
  SessionRecords records;
};

Pool& ProcessPool() {
  static Pool pool;
  return pool;
}

}  // namespace

void* AllocateHostRecord(size_t size) {
  if (current != nullptr) return current->Allocate(size);
  Pool& pool = ProcessPool();
  const std::lock_guard<std::mutex> guard(pool.lock);
  return pool.records.Allocate(size);
}

SessionRecords::~SessionRecords() {
  for (void* block : blocks_) std::free(block);
}

void* SessionRecords::Allocate(size_t size) {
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
  return block;
}

SessionRecordScope::SessionRecordScope(SessionRecords* records) : previous_(current) { current = records; }

SessionRecordScope::~SessionRecordScope() { current = previous_; }

