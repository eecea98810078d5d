// The memory verify lets the files' tables take at once, so that its memory
// stays bounded whatever the streams hold and `-j N` gives the verdicts of
// `-j 1`. Only a stream the core rejects has its tables built (they say
// why); a check of one takes a share as large as the tables its header
// declares before the parse builds them, waiting while others hold the rest; a check
// whose tables could not be allocated all the same waits until it holds the
// whole budget, and so runs alone, before it tries once more.
#ifndef TOOLS_APEDEMUX_CHECK_TABLE_BUDGET_H
#define TOOLS_APEDEMUX_CHECK_TABLE_BUDGET_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class TableBudget {
 public:
  // The default: 1 GiB for a 64-bit tool, 512 MiB for a 32-bit one.
  static uint64_t DefaultBytes();
  explicit TableBudget(uint64_t bytes) : total_(bytes > 0 ? bytes : 1), free_(total_) {}
  TableBudget(const TableBudget&) = delete;
  TableBudget& operator=(const TableBudget&) = delete;

  // Bytes of the budget, given back when it ends; moved, not copied.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Share& operator=(Share&& other) noexcept;
    ~Share() { Release(); }
    void Release();

   private:
    friend class TableBudget;
    Share(TableBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    TableBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // |bytes| of the budget (the whole budget when it asks for more), once
  // they are free. Shares are granted in the order they were asked for, so
  // a large one is not passed over for ever. Nothing once |stop| is true.
  Share Take(uint64_t bytes, const std::atomic<bool>& stop);
  // The whole budget: the check that holds it runs alone.
  Share TakeAll(const std::atomic<bool>& stop) { return Take(total_, stop); }

 private:
  void Give(uint64_t bytes);

  const uint64_t total_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t free_;
  uint64_t nextTicket_ = 0;  // the next to ask
  uint64_t serving_ = 0;     // the ticket granted next
};

#endif  // TOOLS_APEDEMUX_CHECK_TABLE_BUDGET_H
