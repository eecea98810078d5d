/*
 * A POSIX path is a plain string of bytes, so text and path convert without any change here.
 */
#include "tools/apedemux/platform/paths.h"

#include <system_error>

std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path OpenablePath(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string JoinedPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool PathExists(const std::string& utf8) {
  std::error_code error;
  // This overload of exists() reports a failed look through |error| instead of throwing; the
  // answer is then false.
  return !utf8.empty() && std::filesystem::exists(PathFromUtf8(utf8), error);
}

bool BackslashMayBeInName() { return true; }

bool NamesIgnoreCase() { return false; }
