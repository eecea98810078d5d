/*
 * Turns the paths given into one flat list by depth-first recursion, with all results appended to
 * a single shared vector, so list order is visiting order. File system errors never throw from the
 * queries made here: they become a size of 0 or an entry carrying the error text.
 */
#include "tools/apedemux/collection_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tools/apedemux/platform.h"

namespace fs = std::filesystem;

namespace {

uint64_t SizeOf(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  // On error file_size returns the largest value, not 0, so the code must be checked.
  return ec ? 0 : size;
}

void WalkFolder(const fs::path& folder, std::vector<WalkEntry>* out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  struct Child {
    std::string name;
    fs::path path;
    bool isFolder;
  };
  std::vector<Child> children;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kindError;
    // The entry itself, not what a link points to: links to folders are
    // not followed.
    const bool isFolder = it->symlink_status(kindError).type() == fs::file_type::directory;
    const std::string name = Utf8FromPath(it->path().filename());
    if (!isFolder) {
      std::error_code targetError;
      // This test follows links, so a link to a folder is dropped even when named "x.ape"; a
      // dangling one stays, with size 0.
      if (fs::is_directory(it->path(), targetError) || !HasApeExtension(name)) continue;
    }
    children.push_back({name, it->path(), isFolder});
  }
  // Also reached when listing fails midway: the children gathered so far are discarded.
  if (ec) {
    out->push_back({Utf8FromPath(folder), 0, ec.message()});
    return;
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
  for (const Child& c : children) {
    if (c.isFolder) {
      WalkFolder(c.path, out);
    } else {
      out->push_back({Utf8FromPath(c.path), SizeOf(c.path), ""});
    }
  }
}

}  // namespace

bool HasApeExtension(const std::string& name) {
  if (name.size() < 4) return false;
  // "Song.APE" gives ".APE", then ".ape"; only ASCII letters are folded, whatever the locale.
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return tail == ".ape";
}

std::vector<WalkEntry> WalkPaths(const std::vector<std::string>& paths) {
  std::vector<WalkEntry> out;
  for (const std::string& given : paths) {
    const fs::path path = PathFromUtf8(given);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      WalkFolder(path, &out);
    } else {
      // A missing path lands here too, with size 0.
      out.push_back({given, SizeOf(path), ""});
    }
  }
  return out;
}
