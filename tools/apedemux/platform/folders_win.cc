#include "tools/apedemux/platform/folders.h"

#include <windows.h>

#include <map>

#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/wide_text.h"
#include "tools/apedemux/platform/windows_error.h"

namespace {

uint64_t SizeOf(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

// A link or a junction; other reparse points (a file kept in the cloud,
// say) are what they hold.
bool IsLink(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

NodeFacts FactsOf(DWORD attributes, DWORD tag, uint64_t bytes) {
  NodeFacts f;
  if (IsLink(attributes, tag)) {
    f.type = NodeType::kLink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    f.type = NodeType::kFolder;
  } else {
    f.type = NodeType::kFile;
    f.bytes = bytes;
  }
  return f;
}

// What |path| (extended-length) is: itself, or with |followLink| what a
// link leads to.
bool ExaminePath(const std::wstring& path, bool followLink, NodeFacts* facts, SystemError* why) {
  if (!followLink) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      *facts = FactsOf(found.dwFileAttributes, found.dwReserved0, SizeOf(found.nFileSizeHigh, found.nFileSizeLow));
      return true;
    }
    // A drive's or a share's root has no entry of its own to find.
  }
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    // A pipe, a console, a device: nothing a file system holds.
    CloseHandle(file);
    *facts = NodeFacts{};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) {
    *why = WindowsError(GetLastError());
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return false;
  }
  CloseHandle(file);
  *facts = FactsOf(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0,
                   SizeOf(info.nFileSizeHigh, info.nFileSizeLow));
  return true;
}

// A folder by its extended-length path. Listing it reads each entry's facts
// too; Windows has no right to list a folder without entering it.
class WindowsFolder : public OpenFolder {
 public:
  explicit WindowsFolder(std::wstring path) : path_(std::move(path)) {}

  bool List(std::vector<std::string>* names, SystemError* why) override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return true;  // a root with no entry
      *why = WindowsError(error);
      return false;
    }
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      names->push_back(Utf8FromWide(name));
      listed_[names->back()] =
          FactsOf(found.dwFileAttributes, found.dwReserved0, SizeOf(found.nFileSizeHigh, found.nFileSizeLow));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
      *why = WindowsError(error);
      return false;
    }
    return true;
  }

  bool Enter(SystemError* /*why*/) override { return true; }

  bool Examine(const std::string& name, bool followLink, NodeFacts* facts, SystemError* why) override {
    const auto it = listed_.find(name);
    if (!followLink && it != listed_.end()) {
      *facts = it->second;
      return true;
    }
    return ExaminePath(Child(name), followLink, facts, why);
  }

  std::unique_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* /*why*/) override {
    return std::make_unique<WindowsFolder>(Child(name));
  }

 private:
  std::wstring Child(const std::string& name) const {
    return path_ + (path_.back() == L'\\' ? L"" : L"\\") + WideFromUtf8(name);
  }

  std::wstring path_;
  std::map<std::string, NodeFacts> listed_;
};

class WindowsFolders : public FolderSystem {
 public:
  bool Examine(const std::string& path, bool followLink, NodeFacts* facts, SystemError* why) override {
    return ExaminePath(OpenablePath(path).native(), followLink, facts, why);
  }
  std::unique_ptr<OpenFolder> Open(const std::string& path, SystemError* why) override {
    std::wstring native = OpenablePath(path).native();
    // "\\?\C:\music\" names the folder as "\\?\C:\music" does.
    while (native.size() > 7 && native.back() == L'\\' && native[native.size() - 2] != L':') native.pop_back();
    NodeFacts facts;
    if (!ExaminePath(native, true, &facts, why)) return nullptr;
    if (facts.type != NodeType::kFolder) {
      *why = WindowsError(ERROR_DIRECTORY);
      return nullptr;
    }
    return std::make_unique<WindowsFolder>(native);
  }
};

}  // namespace

FolderSystem& PlatformFolders() {
  static WindowsFolders folders;
  return folders;
}
