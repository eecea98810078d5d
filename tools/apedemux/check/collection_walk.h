// The files verify checks, in the order it reports them: each path given,
// a folder walked recursively in sorted order, and every entry on the way
// that the walk could not examine, in its place.
#ifndef TOOLS_APEDEMUX_CHECK_COLLECTION_WALK_H
#define TOOLS_APEDEMUX_CHECK_COLLECTION_WALK_H

#include <cstdint>
#include <memory>
#include <string>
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

// A path named here is checked whatever its name, unless it is a folder:
// then every entry of it whose name ends in ".ape" (any case) is, and every
// folder in it is walked in turn, entries in byte order of their names.
// Symbolic links to folders met inside a folder are not followed, whatever
// their names (a link named here is); a link to a file is checked as that
// file. What the walk cannot examine is an entry of its own, in its place; a
// folder named here under which nothing at all was found is one too. The
// walk reaches any depth: folders are reached through |system|'s handles,
// and its own memory grows with the depth only by a level's handle and the
// entries of that folder still to come; the folders that hold the files
// found stay, released, each a name and an identity, with those above them,
// for as long as the entries do. Once the run is interrupted
// (Interrupted()), it stops before the next entry and returns those found
// so far.
std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths, FolderSystem& system);
inline std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths) {
  return WalkPaths(paths, PlatformFolders());
}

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
