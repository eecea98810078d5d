// Folders as the walk reaches them: what a path or an entry is, a folder
// open for listing, and the system's way to both (PlatformFolders), which a
// test may stand in for. The platform layer uses only the standard library
// and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_FOLDERS_H
#define TOOLS_APEDEMUX_PLATFORM_FOLDERS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/apedemux/platform/node_identity.h"
#include "tools/apedemux/platform/readable_file.h"
#include "tools/apedemux/platform/system_error.h"

// What a path or a folder entry is. A link is itself, unless followed.
enum class NodeType { kFile, kFolder, kLink, kOther };

struct NodeFacts {
  NodeType type = NodeType::kOther;
  uint64_t bytes = 0;  // a file's size
  NodeIdentity identity;
};

// A folder open for the walk. On Linux it holds an open handle and reaches
// every entry relative to it (openat, fstatat), so that depth is no limit;
// on Windows it holds its name and the folder it is in, whose path it
// extends. Each call that fails sets |why| to the system's error (EACCES,
// say). A folder keeps the one it was opened from (OpenChild) for as long
// as it lives, so that it can be opened again from there.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The names of its entries, without "." and "..", in no order.
  virtual bool List(std::vector<std::string>* names, SystemError* why) = 0;
  // Whether its entries can be reached: a folder that can be listed cannot
  // always be entered (read right without search right).
  virtual bool Enter(SystemError* why) = 0;
  // The entry |name| itself or, with |followLink|, what a link leads to.
  // Itself, it may be what the listing told (its type; a file's size is
  // then unknown, 0, and its identity known only where the listing's
  // numbers were found to be the files' own).
  virtual bool Examine(const std::string& name, bool followLink, NodeFacts* facts, SystemError* why) = 0;
  // The folder |name| in it (a link is not followed); null with |why|.
  virtual std::shared_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* why) = 0;
  // The file |name| in it, open for reading as OpenRegularFile opens one,
  // when it is still the file |seen| names (when known): the folder is
  // reached as the walk reached it, and no link is followed on the way, nor
  // |name| itself unless |followLink| (the walk found a link there, and
  // |seen| is what it led to). Null with |refusal|: kLinkOnTheWay or
  // kReplaced when the folders or the file are no longer those the walk
  // found, else as OpenRegularFile refuses. It keeps nothing open and
  // changes nothing of the folder: it may be called from several threads at
  // once, while the walk goes on with the folder on a thread of its own.
  virtual std::unique_ptr<ReadableFile> OpenFile(const std::string& name, const NodeIdentity& seen, bool followLink,
                                                 OpenRefusal* refusal) = 0;
  // Frees what the folder holds open (its handle, what its listing told)
  // until its next use: the walk calls it before it goes deep, so that the
  // handles open at once do not grow with the depth, and when it leaves
  // the folder. The next use opens it again, as it was: from the nearest
  // folder above that holds its handle, down one folder at a time, holding
  // no more than two of those on the way at once.
  virtual void Release() {}
  // Releases the folder once the walk has left it for the one it was opened
  // from: that one, when released, is opened again from this one's handle
  // (its "..", which must be the folder it was), in one call whatever the
  // depth.
  virtual void Leave() { Release(); }
};

// How the walk reaches paths and folders: the system's (PlatformFolders),
// or a test's that makes chosen calls fail.
class FolderSystem {
 public:
  virtual ~FolderSystem() = default;
  // The path named, itself or, with |followLink|, what a link leads to.
  virtual bool Examine(const std::string& path, bool followLink, NodeFacts* facts, SystemError* why) = 0;
  // The folder at |path| (a link is followed); null with |why|.
  virtual std::shared_ptr<OpenFolder> Open(const std::string& path, SystemError* why) = 0;
};
FolderSystem& PlatformFolders();

#endif  // TOOLS_APEDEMUX_PLATFORM_FOLDERS_H
