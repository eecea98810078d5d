#include "tools/apedemux/check/same_file_checks.h"

#include <new>
#include <utility>

void SameFileChecks::Named(const OpenedFile& file) { named_.insert(KeyOf(file)); }

bool SameFileChecks::MayRecur(const OpenedFile& file) const {
  return file.names != 1 || named_.count(KeyOf(file)) != 0;
}

SameFileChecks::Claimed SameFileChecks::Claim(size_t index, const std::string& path, const OpenedFile& file,
                                              std::atomic<bool>* abandon) {
  if (!MayRecur(file)) return Claimed::kReadUnclaimed;
  const std::lock_guard<std::mutex> guard(mutex_);
  try {
    auto found = records_.find(KeyOf(file));
    if (found != records_.end() && found->second.first < index) return Claimed::kShared;
    // The name is made before the record, so that a record is never without one.
    std::shared_ptr<const std::string> name =
        found != records_.end() && found->second.first == index ? found->second.firstName
                                                                : std::make_shared<const std::string>(path);
    if (found == records_.end()) found = records_.emplace(KeyOf(file), Record{}).first;
    Record& rec = found->second;
    // A name after this one reads the file still: its read is this one's to make.
    if (rec.reading != nullptr && rec.readingIndex != index) rec.reading->store(true);
    rec.first = index;
    rec.firstName = std::move(name);
    rec.reading = abandon;
    rec.readingIndex = index;
    return Claimed::kRead;
  } catch (const std::bad_alloc&) {
    return Claimed::kReadUnclaimed;
  }
}

bool SameFileChecks::Ended(size_t index, const OpenedFile& file, bool complete) {
  const std::lock_guard<std::mutex> guard(mutex_);
  const auto found = records_.find(KeyOf(file));
  if (found == records_.end()) return true;
  Record& rec = found->second;
  if (rec.readingIndex == index) {
    rec.reading = nullptr;
    rec.readingIndex = kNone;
  }
  // An abandoned read, a name after the first, is not the file's; nor is one
  // after a read already counted, which read the same bytes. A read not
  // complete counts as any other, but leaves the next to count too.
  const bool counts = index == rec.first && (rec.counted == kNone || rec.counted == index);
  if (counts && complete) rec.counted = index;
  return counts;
}

void SameFileChecks::Resolve(size_t index, VerifyResult* r) noexcept {
  if (!r->opened || !MayRecur(*r->opened)) return;
  const std::lock_guard<std::mutex> guard(mutex_);
  const auto found = records_.find(KeyOf(*r->opened));
  // No record (no memory to make one), or one made after this name read the
  // file as if alone: its own verdict.
  if (found == records_.end() || index < found->second.first) return;
  Record& rec = found->second;
  if (index == rec.first) {
    rec.shown = true;
    rec.verdict = r->verdict;
    rec.fileBytes = r->fileBytes;
    rec.wholeHash = r->wholeHash;
    rec.modifiedNs = r->modifiedNs;
    return;
  }
  VerifyResult shared;
  shared.file = std::move(r->file);
  shared.opened = r->opened;
  shared.sameFileAs = rec.firstName;
  // The first name's last check opened another file, or none (the file was
  // replaced meanwhile): it told nothing of this one, which is unread.
  shared.verdict = rec.shown ? rec.verdict : Verdict::kCannotRead;
  if (rec.shown) {
    shared.fileBytes = rec.fileBytes;
    shared.wholeHash = rec.wholeHash;
    shared.modifiedNs = rec.modifiedNs;
  }
  *r = std::move(shared);
}
