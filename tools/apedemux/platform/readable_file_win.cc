#include "tools/apedemux/platform/readable_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/opened_file.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/read_fault_seam.h"
#include "tools/apedemux/platform/windows_error.h"

namespace {

// A file opened through the C runtime, whose errors are the ones a file
// opened with _wfopen would give, read through its handle by offset.
class WindowsFile : public ReadableFile {
 public:
  WindowsFile(int fd, uint64_t size, NodeIdentity identity)
      : fd_(fd), handle_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))), size_(size), identity_(identity) {}
  ~WindowsFile() override { _close(fd_); }
  uint64_t size() const override { return size_; }
  NodeIdentity identity() const override { return identity_; }

  size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) override {
    return ReadThroughFaults(fd_, offset, n, error, [&](size_t want) { return SystemReadAt(offset, out, want, error); });
  }

 private:
  // ReadFile at the offset an OVERLAPPED gives, a gigabyte at most a call.
  size_t SystemReadAt(uint64_t offset, void* out, size_t n, int* error) {
    *error = 0;
    size_t got = 0;
    while (got < n) {
      const uint64_t at = offset + got;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
      DWORD read = 0;
      if (!ReadFile(handle_, static_cast<uint8_t*>(out) + got, want, &read, &where)) {
        const DWORD why = GetLastError();
        if (why == ERROR_HANDLE_EOF) break;
        const int code = ErrnoOfWindowsCode(why);
        *error = code != 0 ? code : EIO;
        break;
      }
      if (read == 0) break;
      got += read;
    }
    return got;
  }

  int fd_;
  HANDLE handle_;
  uint64_t size_;
  NodeIdentity identity_;
};

// What an opened file that is not on a disk is.
SpecialFile SpecialOf(DWORD type) {
  if (type == FILE_TYPE_CHAR) return SpecialFile::kCharacterDevice;
  if (type == FILE_TYPE_PIPE) return SpecialFile::kPipe;
  return SpecialFile::kOther;
}

}  // namespace

// msvcrt's stat refuses a path holding '?', as every extended-length path
// does: the platform's own look tells a folder. A device (NUL, CON) has no
// entry that it finds: what the opened handle is tells.
std::unique_ptr<ReadableFile> OpenRegularFile(const std::string& path, OpenRefusal* refusal) {
  const std::filesystem::path native = OpenablePath(path);
  NodeFacts facts;
  SystemError why;
  const bool found = PlatformFolders().Examine(path, true, &facts, &why);
  if (found && facts.type == NodeType::kFolder) {
    *refusal = FolderRefusal();
    return nullptr;
  }
  const int fd = _wopen(native.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    // The name's own error first (ENOENT), where the open's would be less
    // plain (EINVAL for a '*').
    *refusal = SystemRefusal(!found ? why : ErrnoError(errno));
    return nullptr;
  }
  return opened_file::Adopt(fd, NodeIdentity{}, refusal);
}

namespace opened_file {

std::unique_ptr<ReadableFile> Adopt(int fd, const NodeIdentity& seen, OpenRefusal* refusal) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD type = GetFileType(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  // Asked of every file: the identity is what tells another name of it. A
  // file that does not tell it is still read, unless the walk's look told
  // one to compare.
  const bool told = type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
  const NodeIdentity identity{info.dwVolumeSerialNumber,
                              static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow, told,
                              told ? static_cast<uint32_t>(info.nNumberOfLinks) : 0};
  if (type != FILE_TYPE_DISK) {
    *refusal = NotSeekableRefusal(SpecialOf(type));
  } else if (seen.known && !told) {
    *refusal = SystemRefusal(WindowsError(GetLastError()));
  } else if (seen.known && (identity.volume != seen.volume || identity.index != seen.index)) {
    *refusal = ChangedRefusal(RefusalKind::kReplaced);
  } else if (!GetFileSizeEx(handle, &size)) {
    *refusal = SystemRefusal(WindowsError(GetLastError()));
  } else {
    return std::make_unique<WindowsFile>(fd, static_cast<uint64_t>(size.QuadPart), told ? identity : NodeIdentity{});
  }
  _close(fd);
  return nullptr;
}

}  // namespace opened_file
