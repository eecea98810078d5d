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

#include "tools/apedemux/platform/system_error.h"

// What a path or a folder entry is. A link is itself, unless followed.
enum class NodeType { kFile, kFolder, kLink, kOther };
struct NodeFacts {
  NodeType type = NodeType::kOther;
  uint64_t bytes = 0;  // a file's size
};

// A folder open for the walk. On Linux it holds an open handle and reaches
// every entry relative to it (openat, fstatat), so that depth is no limit;
// on Windows it holds the folder's extended-length path. Each call that
// fails sets |why| to the system's error (EACCES, say).
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The names of its entries, without "." and "..", in no order.
  virtual bool List(std::vector<std::string>* names, SystemError* why) = 0;
  // Whether its entries can be reached: a folder that can be listed cannot
  // always be entered (read right without search right).
  virtual bool Enter(SystemError* why) = 0;
  // The entry |name| itself or, with |followLink|, what a link leads to.
  virtual bool Examine(const std::string& name, bool followLink, NodeFacts* facts, SystemError* why) = 0;
  // The folder |name| in it (a link is not followed); null with |why|.
  virtual std::unique_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* why) = 0;
  // Frees what the folder holds open (its handle) until its next use: the
  // walk calls it before it goes deep, so that the handles open at once do
  // not grow with the depth. The next use opens it again, as it was.
  virtual void Release() {}
};

// How the walk reaches paths and folders: the system's (PlatformFolders),
// or a test's that makes chosen calls fail.
class FolderSystem {
 public:
  virtual ~FolderSystem() = default;
  // The path named, itself or, with |followLink|, what a link leads to.
  virtual bool Examine(const std::string& path, bool followLink, NodeFacts* facts, SystemError* why) = 0;
  // The folder at |path| (a link is followed); null with |why|.
  virtual std::unique_ptr<OpenFolder> Open(const std::string& path, SystemError* why) = 0;
};
FolderSystem& PlatformFolders();

#endif  // TOOLS_APEDEMUX_PLATFORM_FOLDERS_H
