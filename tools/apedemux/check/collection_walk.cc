#include "tools/apedemux/check/collection_walk.h"

#include <algorithm>

#include "tools/apedemux/platform/paths.h"

namespace {

// Past this depth a folder's handle is released while the walk is below it,
// so that the handles open at once stay few however deep the tree goes.
constexpr int kHeldDepth = 32;

struct Child {
  std::string name;
  WalkKind kind = WalkKind::kFile;  // kFile for a folder to walk, too
  bool isFolder = false;
  uint64_t bytes = 0;
  SystemError error;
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
  }
  c->bytes = facts.bytes;
  return true;
}

void Walk(OpenFolder& folder, const std::string& shown, int depth, std::vector<WalkEntry>* out) {
  SystemError why;
  std::vector<std::string> names;
  if (!folder.List(&names, &why)) {
    out->push_back({WalkKind::kCannotList, shown, 0, why});
    return;
  }
  if (!folder.Enter(&why)) {
    out->push_back({WalkKind::kCannotEnter, shown, 0, why});
    return;
  }
  std::vector<Child> children;
  for (const std::string& name : names) {
    Child c;
    if (Classify(folder, name, &c)) children.push_back(std::move(c));
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  for (const Child& c : children) {
    const std::string path = JoinedPath(shown, c.name);
    if (!c.isFolder) {
      out->push_back({c.kind, path, c.bytes, c.error});
      continue;
    }
    std::unique_ptr<OpenFolder> child = folder.OpenChild(c.name, &why);
    if (depth >= kHeldDepth) folder.Release();
    if (child == nullptr) {
      out->push_back({WalkKind::kCannotList, path, 0, why});
    } else {
      Walk(*child, path, depth + 1, out);
    }
  }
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
    std::unique_ptr<OpenFolder> folder = system.Open(given, &why);
    if (folder == nullptr) {
      out.push_back({WalkKind::kCannotList, given, 0, why});
      continue;
    }
    const size_t before = out.size();
    Walk(*folder, given, 0, &out);
    if (out.size() == before) out.push_back({WalkKind::kNoApeFiles, given, 0, SystemError{}});
  }
  return out;
}
