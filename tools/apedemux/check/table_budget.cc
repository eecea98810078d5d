#include "tools/apedemux/check/table_budget.h"

#include <algorithm>
#include <chrono>

uint64_t TableBudget::DefaultBytes() { return sizeof(void*) >= 8 ? uint64_t{1} << 30 : uint64_t{1} << 29; }

TableBudget::Share& TableBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

void TableBudget::Share::Release() {
  if (budget_ != nullptr) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

TableBudget::Share TableBudget::Take(uint64_t bytes, const std::atomic<bool>& stop) {
  bytes = std::min(bytes, total_);
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  // The timeout only lets |stop| be seen; a release wakes the waiters.
  while (serving_ != ticket || free_ < bytes) {
    // Once |stop| is set every check ends, and no ticket is served again.
    if (stop.load()) return Share();
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  free_ -= bytes;
  ++serving_;
  changed_.notify_all();
  return Share(this, bytes);
}

void TableBudget::Give(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    free_ += bytes;
  }
  changed_.notify_all();
}
