// verify --manifest: the record of a collection that a run keeps beside it,
// and what one run finds against it. The manifest is text, a version line
// then one line a file, sorted by path:
//   apedemux-manifest 1
//   HASH SIZE MODIFIED VERDICT CHECKED PATH
// HASH the whole file's XXH3-128 in hex as xxhsum -H2 prints it ("-": never
// read whole), SIZE its bytes, MODIFIED its modification time and CHECKED
// when it was last read, both in nanoseconds since the epoch (UTC; 0: never),
// VERDICT the word of its JSON entry ("-": none yet), PATH relative to the
// manifest's folder, "/" between its names on every system, its bytes
// escaped as the tool shows a name (a backslash doubled, \n, \t, \r, and
// \xHH for any other control byte and for a byte that is not part of valid
// UTF-8), so that any name reads back byte for byte.
#ifndef TOOLS_APEDEMUX_CHECK_MANIFEST_H
#define TOOLS_APEDEMUX_CHECK_MANIFEST_H

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/result/manifest_finding.h"
#include "tools/apedemux/result/manifest_problem.h"
#include "tools/apedemux/result/verify_result.h"

// The manifest's first line.
constexpr const char* kManifestVersionLine = "apedemux-manifest 1";

struct ManifestRecord {
  std::string path;  // relative to the manifest's folder, "/" between names: the name's own bytes
  std::optional<std::array<uint8_t, 16>> hash;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  std::optional<Verdict> verdict;
  int64_t checkedNs = 0;  // 0: never read whole
};


// A manifest's text parsed as it comes, in pieces of any length: no more
// of it is held than a line begun in one piece and ended in a later one.
class ManifestReader {
 public:
  // The next piece of the text; false once a line did not parse (the rest
  // is then of no use).
  bool Feed(const char* bytes, size_t n);
  // The text ended: its records, sorted by path; nothing with |*fault|.
  std::optional<std::vector<ManifestRecord>> Finish(ManifestFault* fault);

 private:
  bool Line(const char* p, const char* end);
  bool Fail(ManifestFaultCode code);

  std::string carry_;  // a line begun in an earlier piece
  std::vector<ManifestRecord> records_;
  uint64_t line_ = 0;  // the lines taken so far
  bool sorted_ = true;
  bool failed_ = false;
  ManifestFault fault_;
};

// The records of |text|, sorted by path; nothing with |*fault|.
std::optional<std::vector<ManifestRecord>> ParseManifest(const std::string& text, ManifestFault* fault);
// The text of |records|, which must be sorted by path, given to |sink| in
// pieces of about kManifestPieceBytes, in order; false as soon as |sink|
// returns false.
constexpr size_t kManifestPieceBytes = size_t{64} << 10;
bool WriteManifest(const std::vector<ManifestRecord>& records,
                   const std::function<bool(const char* bytes, size_t n)>& sink);
// Whether |text| starts as a manifest of this tool: the only file it
// replaces. kManifestVersionLine and one byte more are enough to tell.
bool IsManifestText(const std::string& text);

// A path's bytes escaped for a line of the manifest, and back (nothing for
// a bad escape).
std::string EscapedName(const std::string& name);
void AppendEscapedName(std::string* out, const std::string& name);
std::optional<std::string> UnescapedName(const std::string& text);

// The budget of a rolling check: files may start while less time than
// |seconds| has gone by since it was made. APEDEMUX_TEST_SECONDS_PER_FILE
// (a test seam) makes each file started count that many seconds instead of
// the clock's.
class ReadBudget {
 public:
  explicit ReadBudget(std::optional<double> seconds);
  // Whether one more file may start; counts it when it may. Any thread.
  // Once it says no, it says no to every later call.
  bool MayStart();

 private:
  std::optional<double> seconds_;
  double perFile_ = 0;
  std::atomic<uint64_t> started_{0};
  int64_t startNs_;
};

// One run against the manifest: what the walk found, read in the order the
// run chooses, each result taken in, then what was not found. A path is
// looked up as it is first; where the system takes names that differ only
// in case for one file (Windows, NamesIgnoreCase), then with its ASCII
// letters folded, so that a record the manifest spells "Music/A.ape" is the
// file the walk finds as "music/a.ape" (the record keeps its spelling; of
// two records that fold alike, the first in the manifest is taken). The
// folders given, --accept and --forget compare the same way.
class ManifestRun {
 public:
  // |records| as parsed; |folder| the manifest's folder as the run shows it
  // ("" for the current one); |now| the run's time. |forget|: paths whose
  // records are dropped first; |accept|: paths whose changed bytes are taken
  // as they are now, though their modification time did not change.
  ManifestRun(std::vector<ManifestRecord> records, const std::string& folder, int64_t nowNs,
              const std::vector<std::string>& forget, const std::vector<std::string>& accept);

  // The walk: |paths| named and the |entries| found. Returns the order in
  // which the entries are read: walk order, or with |rolling| what the walk
  // could not examine first, then the files never read, then those read
  // longest ago.
  std::vector<size_t> Plan(const std::vector<std::string>& paths, const std::vector<WalkEntry>& entries,
                           bool rolling);
  // The result |r| of the entry at |planned| in Plan's order taken in, and
  // what it means against its record. A file that is not there (a path
  // named that names nothing) is missing when it has a record, and makes
  // none when it has not.
  std::optional<ManifestFinding> Take(size_t planned, const VerifyResult& r);
  // The records of the paths named that the walk did not find: missing,
  // each reported and kept. Only after a whole walk.
  std::vector<ManifestFinding> Missing();

  // The paths of |forget| and of |accept| that name no record: the run
  // refuses them before it starts.
  const std::vector<std::string>& unknownForget() const { return unknownForget_; }
  const std::vector<std::string>& unknownAccept() const { return unknownAccept_; }

  const ManifestSummary& summary() const { return summary_; }
  // Whether the manifest is to be written: a file was read whole (its
  // check time at least is new), a record made, moved or forgotten, or one
  // found missing or changed. A run that read nothing and found nothing
  // of the kind leaves the manifest as it is.
  bool Changed() const;
  // The records, sorted, with what the run found; the oldest check in the
  // summary.
  const std::vector<ManifestRecord>& Records();

 private:
  std::string KeyOf(const std::string& walkPath);
  void KeyInto(const std::string& walkPath, std::string* key);
  std::string KeyBySystem(const std::string& walkPath) const;
  std::string Shown(const std::string& key) const;
  ManifestRecord* Find(const std::string& key);
  // Find, the record at |*hint| tried first; |*hint| then the one after
  // the record found.
  ManifestRecord* FindAfter(const std::string& key, size_t* hint);
  bool InScope(const std::string& key) const;
  std::optional<ManifestFinding> TakeRecorded(ManifestRecord& rec, const VerifyResult& r);
  // The finding of a record whose file is gone, counted.
  ManifestFinding MissingFinding(const ManifestRecord& rec);

  std::vector<ManifestRecord> records_;  // sorted by path, then the new ones
  size_t sorted_;                        // records_[0, sorted_) are sorted
  std::unordered_map<std::string, size_t> added_;
  std::unordered_map<std::string, size_t> folded_;  // of records_[0, sorted_), made at the first miss
  std::vector<std::string> unknownForget_;
  std::vector<std::string> unknownAccept_;
  std::string folder_;
  std::filesystem::path cwd_;
  std::filesystem::path folderAbsolute_;
  int64_t now_;
  std::set<std::string> accept_;
  std::vector<std::string> roots_;
  // Of the entries in Plan's order: the record Plan found, or kNone and
  // the entry's key.
  struct Planned {
    std::string key;
    size_t record;
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<Planned> planned_;
  std::string lastFolder_;     // the folder of the last path KeyOf joined, and its key
  std::string lastFolderKey_;
  std::vector<bool> seen_;     // of records_[0, sorted_): found by the walk, or moved on
  std::vector<bool> movedOn_;  // of records_[0, sorted_): its file found under another path
  std::unordered_multimap<std::string, size_t> unseenByHash_;
  ManifestSummary summary_;
  bool recorded_ = false;  // a record made, forgotten or read anew
};

#endif  // TOOLS_APEDEMUX_CHECK_MANIFEST_H
