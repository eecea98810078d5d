/*
 * Rebuilds the command line from the system's wide text, repairing quoted folders and expanding
 * wildcards word by word before converting to UTF-8. A quote that ends a word is mended there; one
 * followed by a blank means that several words were joined, which FolderThatSwallowedWords detects
 * separately.
 */
#include "tools/apedemux/platform/command_line.h"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <algorithm>

#include "tools/apedemux/platform/wide_text.h"

namespace {

// The names |pattern| matches, each with the pattern's folder in front,
// sorted; empty when none does.
std::vector<std::string> Matches(const std::wstring& pattern) {
  std::vector<std::string> names;
  const size_t cut = pattern.find_last_of(L"\\/:");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : pattern.substr(0, cut + 1);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8FromWide(folder + name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  // If the system cannot split the line, the narrow words are returned with none of the rewriting
  // below.
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::wstring word = words[i];
    if (i > 0 && word == L"/?") {
      out.push_back("--help");
      continue;
    }
    if (i > 0 && word.size() > 1 && word.find(L'"') == word.size() - 1) word.back() = L'\\';
    if (i > 0 && word.find_first_of(L"*?") != std::wstring::npos) {
      std::vector<std::string> names = Matches(word);
      if (!names.empty()) {
        out.insert(out.end(), names.begin(), names.end());
        continue;
      }
    }
    out.push_back(Utf8FromWide(word));
  }
  LocalFree(words);
  return out;
}

std::optional<std::string> FolderThatSwallowedWords(const std::string& word) {
  const size_t quote = word.find('"');
  // A quote in last place has swallowed nothing. In D:\Music" D:\Old the quote is at index 8 with
  // a blank after it, so the first 8 characters, D:\Music, are returned.
  if (quote == std::string::npos || quote + 1 >= word.size()) return std::nullopt;
  if (word[quote + 1] != ' ' && word[quote + 1] != '\t') return std::nullopt;
  return word.substr(0, quote);
}

bool DroppedPathsStartPrograms() { return true; }
