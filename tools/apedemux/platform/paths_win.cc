/*
 * Converts the tool's UTF-8 paths to the wide ones Windows takes and back; PathExists looks
 * through OpenablePath, so it finds long paths too.
 */
#include "tools/apedemux/platform/paths.h"

#include <windows.h>

#include "tools/apedemux/platform/wide_text.h"

std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(WideFromUtf8(utf8)); }
std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

std::filesystem::path OpenablePath(const std::string& utf8) {
  const std::wstring wide = WideFromUtf8(utf8);
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0 || wide.empty()) return wide;
  // The extended-length form takes no relative part, no "/" and no "..":
  // the full path first.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // The first call counts the closing null in |n|, the second leaves it out of |got|: "C:\a" gives
  // 5, then 4. A |got| of |n| or more means the full path grew between the calls.
  if (got == 0 || got >= n) return wide;
  full.resize(got);
  // A device ("NUL" is "\\.\NUL") stays as it is.
  if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  // "C:" and "a" give "C:a", in the drive's current folder; a backslash between them would name
  // the drive's root instead.
  if (last == '/' || last == '\\' || last == ':') return folder + name;
  return folder + "\\" + name;
}

bool PathExists(const std::string& utf8) {
  return !utf8.empty() && GetFileAttributesW(OpenablePath(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool BackslashMayBeInName() { return false; }

bool NamesIgnoreCase() { return true; }
