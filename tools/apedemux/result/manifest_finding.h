// What verify --manifest found of each file against the manifest, as plain
// values: check/manifest.h computes them, render/manifest_output.h has their
// words.
#ifndef TOOLS_APEDEMUX_RESULT_MANIFEST_FINDING_H
#define TOOLS_APEDEMUX_RESULT_MANIFEST_FINDING_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/apedemux/result/verify_result.h"

// What a check read of a file besides its verdict: its whole hash
// (XXH3-128, most significant byte first, as xxhsum -H2 prints it) and its
// modification time before it was read.
struct FileIdentity {
  std::array<uint8_t, 16> hash{};
  int64_t modifiedNs = 0;  // since the epoch, UTC
};

enum class ManifestChange {
  kNew,              // not in the manifest: recorded now
  kChanged,          // its hash and its modification time both changed: taken as a new version
  kSilentlyChanged,  // its bytes changed, its modification time did not: damage, its record kept
  kMoved,            // its hash is recorded under another path that is no longer there
  kMissing,          // in the manifest, not found
};

struct ManifestFinding {
  ManifestChange change = ManifestChange::kNew;
  std::string file;  // UTF-8, as the run shows it: the walk's path, or the manifest's folder and the record's
  // kChanged: the new modification time; kSilentlyChanged, kMissing: when it
  // was last checked as recorded.
  int64_t whenNs = 0;
  // kMissing: its last recorded verdict; nothing when it was never read.
  std::optional<Verdict> lastVerdict;
  std::string movedFrom;  // kMoved: the record's path, as the run shows it
};

// Whether the finding fails the run: something is gone or damaged.
inline bool NeedsAttention(ManifestChange c) {
  return c == ManifestChange::kMissing || c == ManifestChange::kSilentlyChanged;
}

struct ManifestSummary {
  uint64_t added = 0, changed = 0, silentlyChanged = 0, moved = 0, missing = 0;
  uint64_t left = 0;  // found but not read, the budget spent
  // The oldest check the manifest holds after the run, of the files read
  // at least once; nothing when none was.
  std::optional<int64_t> oldestCheckNs;
  bool neverChecked = false;  // a file recorded has never been read
};

#endif  // TOOLS_APEDEMUX_RESULT_MANIFEST_FINDING_H
