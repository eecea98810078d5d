// What verify finds in one file, computed apart from how it is shown: the
// one line, the --layout table and the JSON entry are all made from one
// VerifyResult.
#ifndef TOOLS_APEDEMUX_VERIFY_CHECK_H
#define TOOLS_APEDEMUX_VERIFY_CHECK_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/failure.h"
#include "tools/apedemux/file_layout.h"
#include "tools/apedemux/table_budget.h"
#include "tools/md5/stream_md5.h"

// The few verdicts of a file, the most serious first.
enum class Verdict {
  kCannotRead,  // the file could not be opened or read to its end
  kCannotCheck,  // its tables do not fit the memory there is, even checked alone
  kDamaged,     // the stream or its tags are not what they declare
  kNotTaken,    // sound as far as it can be checked, but the module does not play it
  kNoMd5,       // sound, of the old layout, which stores no MD5 to compare
  kOk,          // sound, and the stored MD5 matches
};

// The header fields that were read, also from a stream the module turns
// down (a version outside its window, say).
struct HeaderFields {
  int16_t version = 0;
  uint16_t compressionLevel = 0;
  uint16_t formatFlags = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;  // 0 when not read
  uint32_t frames = 0;
  std::optional<std::array<uint8_t, 16>> storedMd5;  // the new layout only
};

struct VerifyResult {
  std::string file;  // UTF-8, as given or as the walk found it
  Verdict verdict = Verdict::kOk;
  // The line's detail after the verdict: "MD5 matches, 10 frames, 15.1 s".
  std::string detail;
  uint64_t fileBytes = 0;
  std::optional<HeaderFields> header;
  std::optional<uint32_t> frames;
  std::optional<uint64_t> totalBlocks;  // with header->sampleRate, the audio's length
  std::string md5Status = "unchecked";  // "match", "mismatch", "none" (old layout), "unchecked"
  std::optional<Md5Digest> computedMd5;
  // Where the stream checked starts: 0, or the end of an ID3v2 tag in front.
  uint64_t streamOffset = 0;
  std::optional<FileLayout> layout;
  std::vector<Failure> problems;
  // A read that failed (the verdict is then kCannotRead, and nothing else of
  // the file is told: what the reads gave is not the file).
  std::optional<ReadFault> readFault;
};

// Checks |file|, a UTF-8 path. |stop|, when it becomes true, ends the check
// early; the result is then incomplete and not to be shown. The tables take
// their share of |budget| before they are built (see table_budget.h); when
// they cannot be allocated, the check waits to hold the whole budget and
// parses once more, and the file is kCannotCheck only when that fails too.
// |budget| null: the caller holds the whole budget already.
VerifyResult VerifyFile(const std::string& file, const std::atomic<bool>& stop, TableBudget* budget = nullptr);
// The same check of a stream already open, shown as |file|.
VerifyResult VerifyStream(const std::string& file, std::unique_ptr<FileStream> stream, const std::atomic<bool>& stop,
                          TableBudget* budget = nullptr);

// The result for a file that could not be checked in the memory there is,
// even alone: |why| is "out of memory" or "its frame table needs 720 MB".
VerifyResult CannotCheck(const std::string& file, const std::string& why);

// "ok", "DAMAGED", "no MD5 (old layout)", "not taken by the module", "cannot read",
// "cannot check"
const char* VerdictText(Verdict v);
// "ok", "damaged", "noMd5", "notTaken", "cannotRead", "cannotCheck"
const char* VerdictKey(Verdict v);

// An audio length in words: "4.6 s", "3 min 12 s", "1 h 02 min 03 s".
std::string SpokenLength(uint64_t blocks, uint32_t sampleRate);

#endif  // TOOLS_APEDEMUX_VERIFY_CHECK_H
