// The files verify checks, in the order it reports them: each path given,
// a folder walked recursively in sorted order.
#ifndef TOOLS_APEDEMUX_COLLECTION_WALK_H
#define TOOLS_APEDEMUX_COLLECTION_WALK_H

#include <cstdint>
#include <string>
#include <vector>

struct WalkEntry {
  std::string path;   // UTF-8
  uint64_t bytes = 0;  // the file's size, for the progress line; 0 when unknown
  // Not empty for a folder that could not be listed: why.
  std::string unreadableFolder;
};

// A path named here is checked whatever its name, unless it is a folder:
// then every entry of it whose name ends in ".ape" (any case) is, and every
// folder in it is walked in turn, entries in byte order of their names.
// Symbolic links to folders met inside a folder are not followed (a link
// named here is); a link to a file is checked as that file. A folder that
// cannot be listed is an entry of its own, in its place.
std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths);

// Whether |name| ends in ".ape", in any case.
bool HasApeExtension(const std::string& name);

#endif  // TOOLS_APEDEMUX_COLLECTION_WALK_H
