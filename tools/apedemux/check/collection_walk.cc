#include "tools/apedemux/check/collection_walk.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/signals.h"

namespace {

// Past this depth a folder's handle is released while the walk is below it,
// so that the handles open at once stay few however deep the tree goes.
constexpr size_t kHeldDepth = 8;

struct Child {
  std::string name;
  WalkKind kind = WalkKind::kFile;  // kFile for a folder to walk, too
  bool isFolder = false;
  uint64_t bytes = 0;
  SystemError error;
  NodeIdentity identity;  // a file's, or what a link led to
  bool throughLink = false;
};

// The entry |name| of |folder| as the walk takes it; false when it is no
// part of the walk (a file not named *.ape, a link to a folder).
bool Classify(OpenFolder& folder, const std::string& name, Child* c) {
  c->name = name;
  NodeFacts facts;
  if (!folder.Examine(name, false, &facts, &c->error)) {
    // It may be a folder: whatever its name, it is accounted for.
    c->kind = WalkKind::kCannotExamine;
    return true;
  }
  if (facts.type == NodeType::kFolder) {
    c->isFolder = true;
    return true;
  }
  if (!HasApeExtension(name)) return false;
  if (facts.type == NodeType::kLink) {
    if (!folder.Examine(name, true, &facts, &c->error)) {
      c->kind = WalkKind::kDanglingLink;
      return true;
    }
    if (facts.type == NodeType::kFolder) return false;
    c->throughLink = true;
  } else if (!facts.identity.known && !folder.Examine(name, true, &facts, &c->error)) {
    // A look that did not tell which file it is (Windows' listing) is made
    // on the file itself.
    c->kind = WalkKind::kCannotExamine;
    return true;
  }
  c->bytes = facts.bytes;
  c->identity = facts.identity;
  return true;
}

// The sorted entries of |folder| that are part of the walk, in reverse
// order (the next one last); false, with the line that says why in |out|,
// when it cannot be listed or entered. An interrupt leaves the rest of its
// names unexamined.
bool ListChildren(OpenFolder& folder, const std::string& shown, std::vector<Child>* children,
                  std::vector<WalkEntry>* out) {
  SystemError why;
  std::vector<std::string> names;
  if (!folder.List(&names, &why)) {
    out->push_back({WalkKind::kCannotList, shown, 0, why});
    return false;
  }
  if (!folder.Enter(&why)) {
    out->push_back({WalkKind::kCannotEnter, shown, 0, why});
    return false;
  }
  for (const std::string& name : names) {
    if (Interrupted()) break;
    Child c;
    if (Classify(folder, name, &c)) children->push_back(std::move(c));
  }
  std::sort(children->begin(), children->end(), [](const Child& a, const Child& b) { return a.name > b.name; });
  return true;
}

// A folder on the way down: its handle, the entries of it still to come,
// and the length of its path as shown, of which every path below it is the
// folder's path and more.
struct Level {
  std::shared_ptr<OpenFolder> folder;
  std::vector<Child> left;  // sorted, the next one last
  size_t shownLength = 0;
};

// The walk below |top|, whose path is |shown|, in sorted order. The folders
// on the way down are a stack of its own, not the call stack, so that no
// depth runs out of it; each level holds its folder (which the levels below
// reopen theirs through) and the entries still to come, and the path shown
// is one string, cut back to a level's length when the walk returns to it.
// A folder left is released (the one above opened again from it, when it
// was released); its files' entries keep it, to open them by.
void Walk(std::shared_ptr<OpenFolder> top, std::string shown, std::vector<WalkEntry>* out) {
  std::vector<Level> levels;
  const auto descend = [&](std::shared_ptr<OpenFolder> folder) {
    Level level;
    if (!ListChildren(*folder, shown, &level.left, out)) {
      folder->Leave();
      return;
    }
    level.folder = std::move(folder);
    level.shownLength = shown.size();
    levels.push_back(std::move(level));
  };
  descend(std::move(top));
  while (!levels.empty() && !Interrupted()) {
    Level& level = levels.back();
    if (level.left.empty()) {
      level.folder->Leave();
      levels.pop_back();
      if (!levels.empty()) shown.resize(levels.back().shownLength);
      continue;
    }
    Child c = std::move(level.left.back());
    level.left.pop_back();
    std::string path = JoinedPath(shown, c.name);
    if (!c.isFolder) {
      WalkEntry e{c.kind, std::move(path), c.bytes, c.error};
      if (c.kind == WalkKind::kFile) {
        e.folder = level.folder;
        e.name = std::move(c.name);
        e.identity = c.identity;
        e.throughLink = c.throughLink;
      }
      out->push_back(std::move(e));
      continue;
    }
    SystemError why;
    std::shared_ptr<OpenFolder> child = level.folder->OpenChild(c.name, &why);
    if (child == nullptr) {
      out->push_back({WalkKind::kCannotList, std::move(path), 0, why});
      continue;
    }
    if (levels.size() - 1 >= kHeldDepth) level.folder->Release();
    shown = std::move(path);
    descend(std::move(child));
    shown.resize(levels.back().shownLength);
  }
  // Left by an interrupt: their files' entries keep them too.
  for (Level& level : levels) level.folder->Release();
}

}  // namespace

bool HasApeExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return tail == ".ape";
}

std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths, FolderSystem& system) {
  std::vector<WalkEntry> out;
  for (const std::string& given : paths) {
    NodeFacts facts;
    SystemError why;
    if (!system.Examine(given, true, &facts, &why)) {
      // A link that leads nowhere says so; anything else the open names.
      NodeFacts own;
      SystemError ignored;
      const bool link = system.Examine(given, false, &own, &ignored) && own.type == NodeType::kLink;
      out.push_back({link ? WalkKind::kDanglingLink : WalkKind::kFile, given, 0, link ? why : SystemError{}});
      continue;
    }
    if (facts.type != NodeType::kFolder) {
      out.push_back({WalkKind::kFile, given, facts.bytes, SystemError{}});
      continue;
    }
    std::shared_ptr<OpenFolder> folder = system.Open(given, &why);
    if (folder == nullptr) {
      out.push_back({WalkKind::kCannotList, given, 0, why});
      continue;
    }
    const size_t before = out.size();
    Walk(std::move(folder), given, &out);
    // An interrupted walk may have stopped before it found anything.
    if (out.size() == before && !Interrupted()) out.push_back({WalkKind::kNoApeFiles, given, 0, SystemError{}});
  }
  return out;
}

std::unique_ptr<FileStream> OpenWalkedFile(const WalkEntry& entry, OpenRefusal* refusal) {
  if (entry.folder == nullptr) return FileStream::Open(entry.path, refusal);
  std::unique_ptr<ReadableFile> file = entry.folder->OpenFile(entry.name, entry.identity, entry.throughLink, refusal);
  return file != nullptr ? FileStream::Adopt(std::move(file)) : nullptr;
}
