#include "tools/apedemux/check/collection_walk.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/signals.h"

namespace {

// Past this depth a folder's handle is released while the walk is below it,
// so that the handles open at once stay few however deep the tree goes.
constexpr size_t kHeldDepth = 8;
// The folders left whose handles stay a while, for the checks that open
// the files the walk found there just before: a folder's last files are
// checked after the walk has left it.
constexpr size_t kKeptLeft = 2;

// What the entry |name| of |folder| is for the walk: kFile with |isFolder|
// for a folder to walk, kFile for a file to check, or what could not be
// examined; false when it is no part of the walk (a file not named *.ape,
// a link to a folder). |*e| has the file's facts.
bool Classify(OpenFolder& folder, const std::string& name, WalkEntry* e, bool* isFolder) {
  NodeFacts facts;
  *isFolder = false;
  if (!folder.Examine(name, false, &facts, &e->error)) {
    // It may be a folder: whatever its name, it is accounted for.
    e->kind = WalkKind::kCannotExamine;
    return true;
  }
  if (facts.type == NodeType::kFolder) {
    *isFolder = true;
    return true;
  }
  if (!HasApeExtension(name)) return false;
  if (facts.type == NodeType::kLink) {
    if (!folder.Examine(name, true, &facts, &e->error)) {
      e->kind = WalkKind::kDanglingLink;
      return true;
    }
    if (facts.type == NodeType::kFolder) return false;
    e->throughLink = true;
  } else if (!facts.identity.known && !folder.Examine(name, true, &facts, &e->error)) {
    // A look that did not tell which file it is (Windows' listing) is made
    // on the file itself.
    e->kind = WalkKind::kCannotExamine;
    return true;
  }
  e->bytes = facts.bytes;
  e->identity = facts.identity;
  return true;
}

}  // namespace

CollectionWalk::CollectionWalk(std::vector<std::string> paths, FolderSystem& system)
    : system_(system), paths_(std::move(paths)) {}

// Left by an interrupt, or before the end: their files' entries keep them.
CollectionWalk::~CollectionWalk() {
  for (Level& level : levels_) level.folder->Release();
  for (const std::shared_ptr<OpenFolder>& folder : left_) folder->Release();
}

// A folder whose parent holds its handle keeps its own among the last
// kKeptLeft left (the one above needs no opening again from it); any other
// is left at once, the one above opened again from it.
void CollectionWalk::Left(std::shared_ptr<OpenFolder> folder, bool aboveHeld) {
  if (!aboveHeld) {
    folder->Leave();
    return;
  }
  left_.push_back(std::move(folder));
  if (left_.size() > kKeptLeft) {
    left_.front()->Release();
    left_.pop_front();
  }
}

bool CollectionWalk::Begin(const std::string& given, WalkEntry* entry) {
  NodeFacts facts;
  SystemError why;
  if (!system_.Examine(given, true, &facts, &why)) {
    // A link that leads nowhere says so; anything else the open names.
    NodeFacts own;
    SystemError ignored;
    const bool link = system_.Examine(given, false, &own, &ignored) && own.type == NodeType::kLink;
    *entry = {link ? WalkKind::kDanglingLink : WalkKind::kFile, given, 0, link ? why : SystemError{}};
    return true;
  }
  if (facts.type != NodeType::kFolder) {
    *entry = {WalkKind::kFile, given, facts.bytes, SystemError{}};
    return true;
  }
  std::shared_ptr<OpenFolder> folder = system_.Open(given, &why);
  if (folder == nullptr) {
    *entry = {WalkKind::kCannotList, given, 0, why};
    return true;
  }
  walking_ = given;
  foundUnder_ = false;
  shown_ = given;
  if (Descend(std::move(folder), entry)) return false;
  foundUnder_ = true;
  return true;
}

bool CollectionWalk::Descend(std::shared_ptr<OpenFolder> folder, WalkEntry* entry) {
  SystemError why;
  Level level;
  if (!folder->List(&level.left, &why)) {
    folder->Leave();
    *entry = {WalkKind::kCannotList, shown_, 0, why};
    return false;
  }
  if (!folder->Enter(&why)) {
    folder->Leave();
    *entry = {WalkKind::kCannotEnter, shown_, 0, why};
    return false;
  }
  std::sort(level.left.begin(), level.left.end(), std::greater<std::string>());
  level.folder = std::move(folder);
  level.shownLength = shown_.size();
  levels_.push_back(std::move(level));
  return true;
}

// The folders on the way down are a stack of its own, not the call stack,
// so that no depth runs out of it; each level holds its folder (which the
// levels below reopen theirs through) and the names still to come, and the
// path shown is one string, cut back to a level's length when the walk
// returns to it. A folder left is released (the one above opened again from
// it, when it was released); its files' entries keep it, to open them by.
bool CollectionWalk::Step(const std::string& name, WalkEntry* entry) {
  Level& level = levels_.back();
  WalkEntry e;
  bool isFolder = false;
  // An entry whose look an interrupt came upon goes out no more than those
  // after it.
  if (!Classify(*level.folder, name, &e, &isFolder) || Interrupted()) return false;
  std::string path = JoinedPath(shown_, name);
  if (!isFolder) {
    e.path = std::move(path);
    if (e.kind == WalkKind::kFile) {
      e.folder = level.folder;
      e.name = name;
    } else {
      e.bytes = 0;
      e.throughLink = false;
    }
    *entry = std::move(e);
    return true;
  }
  SystemError why;
  std::shared_ptr<OpenFolder> child = level.folder->OpenChild(name, &why);
  if (child == nullptr) {
    *entry = {WalkKind::kCannotList, std::move(path), 0, why};
    return true;
  }
  if (levels_.size() - 1 >= kHeldDepth) level.folder->Release();
  shown_ = std::move(path);
  if (Descend(std::move(child), entry)) return false;
  shown_.resize(levels_.back().shownLength);
  return true;
}

bool CollectionWalk::Next(WalkEntry* entry) {
  for (;;) {
    if (Interrupted()) return false;
    if (levels_.empty()) {
      if (walking_) {
        // A walk interrupted may have stopped before it found anything.
        const bool none = !foundUnder_;
        std::string given = std::move(*walking_);
        walking_.reset();
        if (none) {
          *entry = {WalkKind::kNoApeFiles, std::move(given), 0, SystemError{}};
          return true;
        }
      }
      if (nextPath_ >= paths_.size()) return false;
      bool out = false;
      try {
        out = Begin(paths_[nextPath_], entry);
      } catch (...) {
        walking_.reset();
        throw;
      }
      ++nextPath_;
      if (out) return true;
      continue;
    }
    Level& level = levels_.back();
    if (level.left.empty()) {
      std::shared_ptr<OpenFolder> folder = std::move(level.folder);
      levels_.pop_back();
      Left(std::move(folder), !levels_.empty() && levels_.size() - 1 < kHeldDepth);
      if (!levels_.empty()) shown_.resize(levels_.back().shownLength);
      continue;
    }
    // The name is taken once its step is done: a step that found no memory
    // leaves the walk as it was, to be made again. (A level's names stay
    // where they are when the levels grow.)
    const size_t at = levels_.size() - 1;
    bool out = false;
    try {
      out = Step(level.left.back(), entry);
    } catch (...) {
      shown_.resize(levels_[at].shownLength);
      throw;
    }
    levels_[at].left.pop_back();
    if (out) {
      foundUnder_ = true;
      return true;
    }
  }
}

std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths, FolderSystem& system) {
  std::vector<WalkEntry> out;
  CollectionWalk walk(paths, system);
  for (WalkEntry e; walk.Next(&e);) out.push_back(std::move(e));
  return out;
}

bool HasApeExtension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return tail == ".ape";
}

std::unique_ptr<FileStream> OpenWalkedFile(const WalkEntry& entry, OpenRefusal* refusal) {
  if (entry.folder == nullptr) return FileStream::Open(entry.path, refusal);
  std::unique_ptr<ReadableFile> file = entry.folder->OpenFile(entry.name, entry.identity, entry.throughLink, refusal);
  return file != nullptr ? FileStream::Adopt(std::move(file)) : nullptr;
}
