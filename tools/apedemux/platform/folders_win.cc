#include "tools/apedemux/platform/folders.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "tools/apedemux/platform/opened_file.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/wide_text.h"
#include "tools/apedemux/platform/windows_error.h"
#include "tools/apedemux/platform/folder_chain.h"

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
  facts->identity = {info.dwVolumeSerialNumber, SizeOf(info.nFileIndexHigh, info.nFileIndexLow), true};
  return true;
}

// |path| and |name| as one path.
std::wstring Joined(const std::wstring& path, const std::wstring& name) {
  return path + (path.back() == L'\\' ? L"" : L"\\") + name;
}

// The file at |path| (extended-length) opened for reading, as the walk
// found it: a link there is not followed unless |followLink|. Intermediate
// folders are resolved by the system; that the file is the one |seen|
// names is checked on its handle, so that a folder swapped for a link on
// the way opens no other file.
std::unique_ptr<ReadableFile> OpenAsFound(const std::wstring& path, const NodeIdentity& seen, bool followLink,
                                          OpenRefusal* refusal) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                            followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *refusal = SystemRefusal(WindowsError(GetLastError()));
    return nullptr;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!followLink && GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    if (IsLink(tag.FileAttributes, tag.ReparseTag)) {
      *refusal = ChangedRefusal(RefusalKind::kLinkOnTheWay);
      return nullptr;
    }
    // Another reparse point (a file kept in the cloud) is read as what it
    // holds; the identity below tells whether it is still the same file.
    file = CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *refusal = SystemRefusal(WindowsError(GetLastError()));
      return nullptr;
    }
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    *refusal = SystemRefusal(ErrnoError(errno));
    CloseHandle(file);
    return nullptr;
  }
  return opened_file::Adopt(fd, seen, refusal);
}

// A folder by its name and the folder it is in (the topmost by its whole
// extended-length path), so that the walk's memory grows with the depth by
// one name a level. Listing it reads each entry's facts too; Windows has no
// right to list a folder without entering it.
class WindowsFolder : public OpenFolder, public std::enable_shared_from_this<WindowsFolder> {
 public:
  WindowsFolder(std::shared_ptr<WindowsFolder> parent, std::wstring name)
      : parent_(std::move(parent)), name_(std::move(name)) {}
  ~WindowsFolder() override { DropAbove(std::move(parent_)); }

  bool List(std::vector<std::string>* names, SystemError* why) override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Joined(Path(), L"*").c_str(), &found);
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

  std::shared_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* /*why*/) override {
    return std::make_shared<WindowsFolder>(shared_from_this(), WideFromUtf8(name));
  }

  std::unique_ptr<ReadableFile> OpenFile(const std::string& name, const NodeIdentity& seen, bool followLink,
                                         OpenRefusal* refusal) override {
    return OpenAsFound(Child(name), seen, followLink, refusal);
  }

  void Release() override { std::map<std::string, NodeFacts>().swap(listed_); }

 private:
  template <typename Folder>
  friend void DropAbove(std::shared_ptr<Folder> up);

  // The folder's extended-length path, made from the names on the way.
  std::wstring Path() const {
    std::vector<const WindowsFolder*> up;
    for (const WindowsFolder* f = this; f != nullptr; f = f->parent_.get()) up.push_back(f);
    std::wstring path = up.back()->name_;
    for (size_t i = up.size() - 1; i-- > 0;) {
      if (path.back() != L'\\') path += L'\\';
      path += up[i]->name_;
    }
    return path;
  }
  std::wstring Child(const std::string& name) const { return Joined(Path(), WideFromUtf8(name)); }

  std::shared_ptr<WindowsFolder> parent_;  // null for the folder opened by its path
  std::wstring name_;                      // in |parent_|, or the whole path without one
  std::map<std::string, NodeFacts> listed_;
};

class WindowsFolders : public FolderSystem {
 public:
  bool Examine(const std::string& path, bool followLink, NodeFacts* facts, SystemError* why) override {
    return ExaminePath(OpenablePath(path).native(), followLink, facts, why);
  }
  std::shared_ptr<OpenFolder> Open(const std::string& path, SystemError* why) override {
    std::wstring native = OpenablePath(path).native();
    // "\\?\C:\music\" names the folder as "\\?\C:\music" does.
    while (native.size() > 7 && native.back() == L'\\' && native[native.size() - 2] != L':') native.pop_back();
    NodeFacts facts;
    if (!ExaminePath(native, true, &facts, why)) return nullptr;
    if (facts.type != NodeType::kFolder) {
      *why = WindowsError(ERROR_DIRECTORY);
      return nullptr;
    }
    return std::make_shared<WindowsFolder>(nullptr, native);
  }
};

}  // namespace

FolderSystem& PlatformFolders() {
  static WindowsFolders folders;
  return folders;
}
