// The files verify checks, in the order it reports them: each path given,
// a folder walked recursively in sorted order, and every entry on the way
// that the walk could not examine, in its place.
#ifndef TOOLS_APEDEMUX_CHECK_COLLECTION_WALK_H
#define TOOLS_APEDEMUX_CHECK_COLLECTION_WALK_H

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/readable_file.h"

// What an entry of the walk is: a file to check, or what the walk could
// not examine (each one a failure of the run).
enum class WalkKind {
  kFile,          // a file to check (any path named that is no folder)
  kCannotList,    // a folder that could not be opened or listed
  kCannotEnter,   // a folder that could be listed, but whose entries cannot be reached
  kCannotExamine, // an entry whose type could not be read
  kDanglingLink,  // a link named *.ape, or named as a path, that cannot be followed (it leads nowhere)
  kNoApeFiles,    // a folder named as a path under which nothing was found
};

struct WalkEntry {
  WalkKind kind = WalkKind::kFile;
  std::string path;    // UTF-8: as given, or the folder's path and the name
  uint64_t bytes = 0;  // a file's size, for the progress line; 0 when unknown
  SystemError error;   // the system's when the walk failed (EACCES, say)
  // A file found in a folder: that folder (released once the walk left it),
  // the file's name in it, and which file the walk found there (what a
  // link there led to, when |throughLink|). Null for a path named.
  std::shared_ptr<OpenFolder> folder = nullptr;
  std::string name = {};
  NodeIdentity identity = {};
  bool throughLink = false;
};

// Where the checks take their entries from, one at a time in the order
// they are reported: a walk under way, or entries walked before.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // The next entry into |*entry|; false once there is none (or the run was
  // interrupted). One that throws std::bad_alloc has taken no entry: the
  // next call makes the same step again.
  virtual bool Next(WalkEntry* entry) = 0;
};

// A path named here is checked whatever its name, unless it is a folder:
// then every entry of it whose name ends in ".ape" (any case) is, and every
// folder in it is walked in turn, entries in byte order of their names.
// Symbolic links to folders met inside a folder are not followed, whatever
// their names (a link named here is); a link to a file is checked as that
// file. What the walk cannot examine is an entry of its own, in its place; a
// folder named here under which nothing at all was found is one too.
//
// The walk goes one entry at a time, as it is asked: the first file comes
// as soon as the first folder on its way is listed. It reaches any depth:
// folders are reached through |system|'s handles, and its own memory grows
// with the depth only by a level's handle and the names of that folder still
// to come (a folder's names are listed and sorted whole before its first
// entry goes out), and it keeps the handles of the last two folders it left
// (so that the checks of their last files open them through those); an entry's type is what the listing told where it told
// one (OpenFolder::Examine). The folders that hold the files found stay,
// released, each a name and an identity, with those above them, for as long
// as the entries do. Once the run is interrupted (Interrupted()), it stops
// before the next entry.
//
// Its folders may be used to open the files it found (OpenWalkedFile) from
// other threads while it goes on (OpenFolder::OpenFile); the walk itself is
// one thread's.
class CollectionWalk : public EntrySource {
 public:
  explicit CollectionWalk(std::vector<std::string> paths, FolderSystem& system = PlatformFolders());
  ~CollectionWalk() override;
  CollectionWalk(const CollectionWalk&) = delete;
  CollectionWalk& operator=(const CollectionWalk&) = delete;

  bool Next(WalkEntry* entry) override;

 private:
  // A folder on the way down: its handle, the names of it still to come,
  // and the length of its path as shown, of which every path below it is
  // the folder's path and more.
  struct Level {
    std::shared_ptr<OpenFolder> folder;
    std::vector<std::string> left;  // sorted, the next one last
    size_t shownLength = 0;
  };

  // The walk of a path named begins: true with the entry it stands for
  // when it is no folder to walk, or cannot be walked.
  bool Begin(const std::string& given, WalkEntry* entry);
  // |folder|, whose path is shown_, listed as the next level; false when
  // it was not, with the line that says why in |*entry|.
  bool Descend(std::shared_ptr<OpenFolder> folder, WalkEntry* entry);
  // The entry |name| of the deepest level as the walk takes it; true when
  // it goes out as |*entry|, false when it is no part of the walk or is a
  // folder the walk went down into.
  bool Step(const std::string& name, WalkEntry* entry);
  // The walk has left |folder|; |aboveHeld| when the folder above it holds
  // its handle.
  void Left(std::shared_ptr<OpenFolder> folder, bool aboveHeld);

  FolderSystem& system_;
  std::vector<std::string> paths_;
  size_t nextPath_ = 0;
  std::vector<Level> levels_;
  std::string shown_;                    // the deepest level's path as shown
  std::optional<std::string> walking_;   // the folder named being walked
  bool foundUnder_ = false;              // whether anything came from it
  std::deque<std::shared_ptr<OpenFolder>> left_;  // the last folders left, their handles kept
};

// Every entry of a walk at once (a test's, or a run that must order them).
std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths, FolderSystem& system);
inline std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths) {
  return WalkPaths(paths, PlatformFolders());
}

// Entries walked before, handed out in their order, each a copy: |entries|
// must outlive it, and stays as it is (others may read it meanwhile).
class WalkedEntries : public EntrySource {
 public:
  explicit WalkedEntries(const std::vector<WalkEntry>& entries) : entries_(entries) {}
  bool Next(WalkEntry* entry) override {
    if (next_ >= entries_.size()) return false;
    *entry = entries_[next_];
    ++next_;
    return true;
  }

 private:
  const std::vector<WalkEntry>& entries_;
  size_t next_ = 0;
};

// The file of a kFile entry, open for reading: a path named is opened by
// its path as FileStream::Open opens one (a link named is followed); a file
// found in a folder through that folder as the walk reached it
// (OpenFolder::OpenFile), so that what changed since the walk is refused
// (kLinkOnTheWay, kReplaced) and never read as the file the walk found.
// Null with |refusal|.
std::unique_ptr<FileStream> OpenWalkedFile(const WalkEntry& entry, OpenRefusal* refusal);

// Whether |name| ends in ".ape", in any case.
bool HasApeExtension(const std::string& name);

#endif  // TOOLS_APEDEMUX_CHECK_COLLECTION_WALK_H
