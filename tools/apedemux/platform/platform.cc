#include "tools/apedemux/platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// The first signal caught, 0 before any: it alone decides the exit code.
std::atomic<int> caught{0};

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  caught.compare_exchange_strong(none, signal);
}

// The descriptor calls that differ only in name, and the flags of a file
// that must be new.
int OpenNewFile(const std::filesystem::path& path);
long WriteSome(int fd, const uint8_t* data, size_t size);
int CloseFile(int fd);

FileOutcome Failed(int error) {
  FileOutcome outcome;
  outcome.nameTaken = error == EEXIST;
  outcome.reason = std::strerror(error);
  return outcome;
}

}  // namespace

bool Interrupted() { return caught.load() != 0; }
int InterruptSignal() { return caught.load(); }

FileOutcome WriteNewFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  const int fd = OpenNewFile(path);
  if (fd < 0) return Failed(errno);
  int error = 0;
  for (size_t done = 0; done < size;) {
    const long n = WriteSome(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // A file system may report a failed write only when the file is closed.
  if (CloseFile(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return Failed(error);
  }
  FileOutcome outcome;
  outcome.done = true;
  return outcome;
}

#if defined(_WIN32)
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace {

int OpenNewFile(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long WriteSome(int fd, const uint8_t* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
}
int CloseFile(int fd) { return _close(fd); }

// The system's text for |error| (a GetLastError value), without its full
// stop and line end.
std::string SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 && text != nullptr ? std::wstring(text, n) : L"error " + std::to_wstring(error);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.' || wide.back() == L' ')) {
    wide.pop_back();
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::wstring WideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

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

HANDLE StandardHandle(int stream) { return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(WideFromUtf8(utf8)); }
std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8FromWide(path.native()); }

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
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

unsigned UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++n;
  }
  return n > 0 ? n : 1;
}

// mingw's C runtime calls the handler on the console's control thread, and
// sets the signal back to its default first: a second Ctrl-C ends the tool.
void CatchInterrupt() {
  for (const int signal : {SIGINT, SIGBREAK}) {
    if (std::signal(signal, OnInterrupt) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

// Windows has no SIGPIPE: a write to a closed pipe fails already.
void IgnoreClosedPipeSignal() {}

FileOutcome MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  FileOutcome outcome;
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
    outcome.done = true;
    return outcome;
  }
  const DWORD error = GetLastError();
  outcome.nameTaken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
  outcome.reason = SystemMessage(error);
  return outcome;
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool BackslashMayBeInName() { return false; }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
bool TextLinesEndInCrlf() { return true; }

bool WriteToConsole(int stream, const std::string& utf8) {
  // Asked once per stream: whether it is a console does not change.
  static const bool outputIsConsole = IsConsole(StandardHandle(1));
  static const bool errorIsConsole = IsConsole(StandardHandle(2));
  if (!(stream == 2 ? errorIsConsole : outputIsConsole)) return false;
  HANDLE handle = StandardHandle(stream);
  const std::wstring wide = WideFromUtf8(utf8);
  size_t done = 0;
  while (done < wide.size()) {
    // A console takes a bounded count of characters per call.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  return true;
}

std::filesystem::path OpenablePath(const std::string& utf8) {
  const std::wstring wide = WideFromUtf8(utf8);
  if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0 || wide.empty()) return wide;
  // The extended-length form takes no relative part, no "/" and no "..":
  // the full path first.
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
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
  if (last == '/' || last == '\\' || last == ':') return folder + name;
  return folder + "\\" + name;
}

namespace {

// The errno value that the C runtime gives |error|, a Windows error code,
// for the codes it knows; 0 for the rest.
int ErrnoOf(DWORD error) {
  int code = 0;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      code = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      code = EACCES;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      code = ENOMEM;
      break;
    case ERROR_DIRECTORY:
      code = ENOTDIR;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      code = ENAMETOOLONG;
      break;
    default:
      break;
  }
  return code;
}

// The system's reason for |error|, a Windows error code: the C runtime's
// words for the codes it knows, as on Linux ("No such file or directory",
// "Permission denied"), the system's own message for the rest.
std::string Reason(DWORD error) {
  if (const int code = ErrnoOf(error)) return std::strerror(code);
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : Utf8FromWide(message);
}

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
bool ExaminePath(const std::wstring& path, bool followLink, NodeFacts* facts, std::string* why) {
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
    *why = Reason(GetLastError());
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

  bool List(std::vector<std::string>* names, std::string* why) override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return true;  // a root with no entry
      *why = Reason(error);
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
      *why = Reason(error);
      return false;
    }
    return true;
  }

  bool Enter(std::string* /*why*/) override { return true; }

  bool Examine(const std::string& name, bool followLink, NodeFacts* facts, std::string* why) override {
    const auto it = listed_.find(name);
    if (!followLink && it != listed_.end()) {
      *facts = it->second;
      return true;
    }
    return ExaminePath(Child(name), followLink, facts, why);
  }

  std::unique_ptr<OpenFolder> OpenChild(const std::string& name, std::string* /*why*/) override {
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
  bool Examine(const std::string& path, bool followLink, NodeFacts* facts, std::string* why) override {
    return ExaminePath(OpenablePath(path).native(), followLink, facts, why);
  }
  std::unique_ptr<OpenFolder> Open(const std::string& path, std::string* why) override {
    std::wstring native = OpenablePath(path).native();
    // "\\?\C:\music\" names the folder as "\\?\C:\music" does.
    while (native.size() > 7 && native.back() == L'\\' && native[native.size() - 2] != L':') native.pop_back();
    NodeFacts facts;
    if (!ExaminePath(native, true, &facts, why)) return nullptr;
    if (facts.type != NodeType::kFolder) {
      *why = Reason(ERROR_DIRECTORY);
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

namespace {

// A file opened through the C runtime, whose errors are the ones a file
// opened with _wfopen would give, read through its handle by offset.
class WindowsFile : public ReadableFile {
 public:
  WindowsFile(int fd, uint64_t size) : fd_(fd), handle_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))), size_(size) {}
  ~WindowsFile() override { _close(fd_); }
  uint64_t size() const override { return size_; }

  // ReadFile at the offset an OVERLAPPED gives, a gigabyte at most a call.
  size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) override {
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
        const int code = ErrnoOf(why);
        *error = code != 0 ? code : EIO;
        break;
      }
      if (read == 0) break;
      got += read;
    }
    return got;
  }

 private:
  int fd_;
  HANDLE handle_;
  uint64_t size_;
};

// What an opened file that is not on a disk is, for the refusal.
std::string Kind(DWORD type) {
  if (type == FILE_TYPE_CHAR) return "a character device";
  if (type == FILE_TYPE_PIPE) return "a pipe or FIFO";
  return "a special file";
}

}  // namespace

// msvcrt's stat refuses a path holding '?', as every extended-length path
// does: the platform's own look tells a folder. A device (NUL, CON) has no
// entry that it finds: what the opened handle is tells.
std::unique_ptr<ReadableFile> OpenRegularFile(const std::string& path, std::string* error) {
  const std::filesystem::path native = OpenablePath(path);
  NodeFacts facts;
  std::string why;
  const bool found = PlatformFolders().Examine(path, true, &facts, &why);
  if (found && facts.type == NodeType::kFolder) {
    *error = "is a directory";
    return nullptr;
  }
  const int fd = _wopen(native.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    // The name's own reason first ("No such file or directory"), where the
    // open's would be less plain ("Invalid argument" for a '*').
    *error = !found ? why : std::string(std::strerror(errno));
    return nullptr;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  const DWORD type = GetFileType(handle);
  LARGE_INTEGER size{};
  if (type != FILE_TYPE_DISK) {
    *error = "needs a seekable file, not " + Kind(type);
  } else if (!GetFileSizeEx(handle, &size)) {
    *error = Reason(GetLastError());
  } else {
    return std::make_unique<WindowsFile>(fd, static_cast<uint64_t>(size.QuadPart));
  }
  _close(fd);
  return nullptr;
}

// The C runtime reports a write to a pipe whose reader has gone as EPIPE or,
// for a pipe already closed, EINVAL.
bool IsClosedPipe(int error) {
  return error == EPIPE || (error == EINVAL && GetFileType(StandardHandle(1)) == FILE_TYPE_PIPE);
}
#else
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

std::filesystem::path OpenablePath(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string JoinedPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

namespace {

// open(2) of |path| with |flags|, whatever its length: a path the system
// refuses as too long (past PATH_MAX) is opened folder by folder, each
// relative to the one before. -1 with errno set on failure.
int OpenAnyLength(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  // Folder by folder: each name is short, whatever the path's length. The
  // folders on the way need only the right to pass through them.
  int at = path[0] == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
  if (at == -1) return -1;
  size_t from = 0;
  for (;;) {
    while (from < path.size() && path[from] == '/') ++from;
    const size_t end = path.find('/', from);
    const bool last = end == std::string::npos || path.find_first_not_of('/', end) == std::string::npos;
    const std::string name = path.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const int next = ::openat(at, name.c_str(), last ? flags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (at != AT_FDCWD) ::close(at);
    if (next < 0 || last) {
      errno = error;
      return next;
    }
    at = next;
    from = end;
  }
}

}  // namespace

namespace {

std::string Reason(int error) { return std::strerror(error); }

NodeFacts FactsOf(const struct stat& st) {
  NodeFacts f;
  if (S_ISDIR(st.st_mode)) {
    f.type = NodeType::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    f.type = NodeType::kLink;
  } else {
    f.type = S_ISREG(st.st_mode) ? NodeType::kFile : NodeType::kOther;
    f.bytes = static_cast<uint64_t>(st.st_size);
  }
  return f;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A folder by its handle. Released, it keeps what opens it again: the folder
// it was opened from and its name (or the path it was opened by), and its
// device and inode, which the folder opened again must have.
class PosixFolder : public OpenFolder {
 public:
  PosixFolder(int fd, PosixFolder* parent, std::string name) : fd_(fd), parent_(parent), name_(std::move(name)) {
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }
  ~PosixFolder() override { Release(); }

  bool List(std::vector<std::string>* names, std::string* why) override {
    const int fd = Handle(why);
    if (fd < 0) return false;
    const int copy = ::dup(fd);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
      *why = Reason(errno);
      if (copy >= 0) ::close(copy);
      return false;
    }
    rewinddir(dir);
    for (;;) {
      errno = 0;
      const dirent* e = readdir(dir);
      if (e == nullptr) break;
      const std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) *why = Reason(error);
    return error == 0;
  }

  bool Enter(std::string* why) override {
    const int fd = Handle(why);
    struct stat st {};
    // Any name in a folder is reached through its search right, "." too.
    if (fd >= 0 && fstatat(fd, ".", &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (fd >= 0) *why = Reason(errno);
    return false;
  }

  bool Examine(const std::string& name, bool followLink, NodeFacts* facts, std::string* why) override {
    const int fd = Handle(why);
    if (fd < 0) return false;
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      *why = Reason(errno);
      return false;
    }
    *facts = FactsOf(st);
    return true;
  }

  std::unique_ptr<OpenFolder> OpenChild(const std::string& name, std::string* why) override {
    const int fd = Handle(why);
    if (fd < 0) return nullptr;
    const int child = ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (child < 0) {
      *why = Reason(errno);
      return nullptr;
    }
    return std::make_unique<PosixFolder>(child, this, name);
  }

  void Release() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // The folder's handle, opened again if it was released.
  int Handle(std::string* why) {
    if (fd_ >= 0) return fd_;
    int fd;
    if (parent_ == nullptr) {
      fd = OpenAnyLength(name_, kFolderFlags);
    } else {
      const int at = parent_->Handle(why);
      if (at < 0) return -1;
      fd = ::openat(at, name_.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    if (fd < 0) {
      *why = Reason(errno);
      return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_dev != device_ || st.st_ino != inode_) {
      // Moved or replaced while the walk was inside it: the folder walked
      // is no longer there.
      *why = Reason(ENOENT);
      ::close(fd);
      return -1;
    }
    fd_ = fd;
    return fd_;
  }

  int fd_;
  PosixFolder* parent_;  // outlives this folder: the walk holds it
  std::string name_;     // in |parent_|, or the whole path without one
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

class PosixFolders : public FolderSystem {
 public:
  bool Examine(const std::string& path, bool followLink, NodeFacts* facts, std::string* why) override {
    // The path is examined from its folder's handle, whatever its length.
    const size_t cut = path.find_last_of('/');
    std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty()) {  // "tree/": the folder itself
      folder = path;
      name = ".";
    }
    const int fd = OpenAnyLength(folder, O_PATH | O_DIRECTORY);
    struct stat st {};
    if (fd < 0 || fstatat(fd, name.c_str(), &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      *why = Reason(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fd);
    *facts = FactsOf(st);
    return true;
  }

  std::unique_ptr<OpenFolder> Open(const std::string& path, std::string* why) override {
    const int fd = OpenAnyLength(path, kFolderFlags);
    if (fd < 0) {
      *why = Reason(errno);
      return nullptr;
    }
    return std::make_unique<PosixFolder>(fd, nullptr, path);
  }
};

}  // namespace

FolderSystem& PlatformFolders() {
  static PosixFolders folders;
  return folders;
}

namespace {

// A regular file read with pread(2): no read moves the file's offset.
class PosixFile : public ReadableFile {
 public:
  PosixFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { ::close(fd_); }
  uint64_t size() const override { return size_; }

  size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) override {
    *error = 0;
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, static_cast<uint8_t*>(out) + got, n - got, static_cast<off_t>(offset + got));
      if (r > 0) {
        got += static_cast<size_t>(r);
        continue;
      }
      if (r == 0) break;
      if (errno == EINTR) continue;
      // Opened without blocking: a file system that honours that for a
      // regular file (none of Linux's own does) is made to block after all.
      if (errno == EAGAIN && !blocking_) {
        const int flags = fcntl(fd_, F_GETFL);
        blocking_ = flags >= 0 && fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0;
        if (blocking_) continue;
        errno = EAGAIN;
      }
      *error = errno;
      break;
    }
    return got;
  }

 private:
  int fd_;
  uint64_t size_;
  bool blocking_ = false;
};

// What a file that is neither a folder nor a regular file is, for the refusal.
std::string Kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe or FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

}  // namespace

// Opened without blocking (a FIFO with no writer would wait forever in a
// plain open), and kept only when it is a regular file, whose reads do not
// heed the flag: no call to clear it.
std::unique_ptr<ReadableFile> OpenRegularFile(const std::string& path, std::string* error) {
  const int fd = OpenAnyLength(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    // A socket refuses to be opened ("No such device or address"): say what
    // the name is instead.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      *error = "needs a seekable file, not " + Kind(st.st_mode);
    } else {
      *error = std::strerror(why);
    }
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *error = "is a directory";
  } else if (!S_ISREG(st.st_mode)) {
    *error = "needs a seekable file, not " + Kind(st.st_mode);
  } else {
    return std::make_unique<PosixFile>(fd, static_cast<uint64_t>(st.st_size));
  }
  ::close(fd);
  return nullptr;
}

namespace {

int OpenNewFile(const std::filesystem::path& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long WriteSome(int fd, const uint8_t* data, size_t size) { return static_cast<long>(write(fd, data, size)); }
int CloseFile(int fd) { return close(fd); }

}  // namespace

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// SA_RESTART: a read or write that the signal interrupts goes on, so that
// the summary and the end of a JSON document still reach standard output.
void CatchInterrupt() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

void IgnoreClosedPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

FileOutcome MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    FileOutcome outcome;
    outcome.done = true;
    return outcome;
  }
  // EINVAL: a file system that cannot rename without replacing.
  if (errno != EINVAL && errno != ENOSYS) return Failed(errno);
#endif
  // A hard link is made only where the name is free.
  if (link(from.c_str(), to.c_str()) != 0) return Failed(errno);
  if (unlink(from.c_str()) != 0) return Failed(errno);
  FileOutcome outcome;
  outcome.done = true;
  return outcome;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::vector<std::string> CommandLineUtf8(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool BackslashMayBeInName() { return true; }

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {}
bool TextLinesEndInCrlf() { return false; }

bool WriteToConsole(int /*stream*/, const std::string& /*utf8*/) { return false; }

// Where SIGPIPE is ignored (a parent may set it so), the write fails instead.
bool IsClosedPipe(int error) { return error == EPIPE; }
#endif
