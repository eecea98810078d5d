// One check a file: a file that verify reaches under several names (hard
// links, a path named twice, a link named beside the file it leads to, a
// file named and found again in a folder named) is read once, and each of
// its names after the first in walk order says whose check it shares.
#ifndef TOOLS_APEDEMUX_CHECK_SAME_FILE_CHECKS_H
#define TOOLS_APEDEMUX_CHECK_SAME_FILE_CHECKS_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tools/apedemux/result/verify_result.h"

// The files a run has opened, by their identity. It has two sides: the
// workers', from any thread, where an entry whose file is open claims it
// before reading it (Claim) and says when its read ended (Ended); and the
// printer's, on one thread in walk order, where each result is resolved
// before it is shown (Resolve).
//
// The name that carries a file's verdict is the first in walk order that
// opened it, whichever worker came first: a claim by a name after the first
// that claimed the file reads nothing; a claim by a name before it reads
// the file itself, and the read of the name it comes before, if one is
// under way, is abandoned (FileStream::AbandonWhen). The printer shows
// every name after the first, whatever its worker found, as sharing the
// first one's check, with that check's verdict; the first one's line is
// its own. Of the reads of one file only one counts its bytes (Ended), so
// that a run counts the bytes -j 1 counts, at any -j.
//
// It keeps a record, for the whole run, of each file opened that can be
// reached under another name: one with more than one hard link (or whose
// links the system did not tell), or one named as a path (Named, before the
// checks start, so that its names in folders claim it too, whichever comes
// first): its identity, its first name, and the first name's verdict, sizes
// and hash once the printer has shown it. A file of one name found only in
// folders makes no record and takes no lock, so that the records do not
// grow with the collection; a symbolic link in a folder to such a file is
// then a name of its own, read and with its own verdict. A record not made
// for want of memory leaves that name to read its file as if it had no
// other: the file is then read, and carries a verdict, under each name that
// found no record of it.
class SameFileChecks {
 public:
  // Before any check: a file that a path named opened (what a link named
  // leads to), which its other names claim whatever their links. Throws
  // std::bad_alloc.
  void Named(const OpenedFile& file);

  enum class Claimed {
    kRead,          // this name reads the file, and says so to Ended
    kReadUnclaimed, // this name reads the file, as if it had no other name (no record made)
    kShared,        // a name before it in walk order opened the same file: nothing is read
  };

  // Entry |index| of the walk, named |path|, opened |file|. With kRead its
  // read is abandoned once |*abandon| becomes true (a name before it claimed
  // the file), and |abandon| must stay until Ended.
  Claimed Claim(size_t index, const std::string& path, const OpenedFile& file, std::atomic<bool>* abandon);
  // The read that Claim gave entry |index| with kRead ended; |complete|:
  // its result stands for the file (false: it met a shortage of memory and
  // may be made again, or it threw). Whether its bytes are the ones the run
  // counts for the file: those of the first name's last read, or of the
  // first read complete when that was another's.
  bool Ended(size_t index, const OpenedFile& file, bool complete);
  // The printer's: |*r|, the result of entry |index|, each index once and
  // in walk order. A name after the first of its file becomes that one's
  // shared check (VerifyResult::sameFileAs, with its verdict); the first
  // name's result is kept, for those after it. Allocates nothing.
  void Resolve(size_t index, VerifyResult* r) noexcept;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  struct Key {
    uint64_t volume;
    uint64_t index;
    bool operator==(const Key& o) const { return volume == o.volume && index == o.index; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept {
      return std::hash<uint64_t>()(k.index ^ (k.volume * 0x9e3779b97f4a7c15ULL));
    }
  };
  struct Record {
    size_t first = kNone;                        // the first name in walk order that claimed the file
    std::shared_ptr<const std::string> firstName;
    std::atomic<bool>* reading = nullptr;        // the abandon flag of the read under way by |readingIndex|
    size_t readingIndex = kNone;
    size_t counted = kNone;                      // whose read's bytes the run counts
    // The first name's result, once the printer has shown it.
    bool shown = false;
    Verdict verdict = Verdict::kCannotRead;
    uint64_t fileBytes = 0;
    std::optional<std::array<uint8_t, 16>> wholeHash;
    std::optional<int64_t> modifiedNs;
  };
  static Key KeyOf(const OpenedFile& f) { return Key{f.volume, f.index}; }

  // Whether |file| can be reached under another name: more links than one,
  // or a file named.
  bool MayRecur(const OpenedFile& file) const;

  std::mutex mutex_;
  std::unordered_map<Key, Record, KeyHash> records_;
  std::unordered_set<Key, KeyHash> named_;  // made before the checks, then only read
};

// Where a check of an entry claims its file: the run's records and the
// entry's index in walk order. No records: every file is read.
struct FileClaim {
  SameFileChecks* checks = nullptr;
  size_t index = 0;
};

#endif  // TOOLS_APEDEMUX_CHECK_SAME_FILE_CHECKS_H
