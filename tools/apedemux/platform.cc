#include "tools/apedemux/platform.h"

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
int InterruptedExit() { return 128 + caught.load(); }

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
    const std::wstring word = words[i];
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

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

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

// The C runtime reports a write to a pipe whose reader has gone as EPIPE or,
// for a pipe already closed, EINVAL.
bool IsClosedPipe(int error) {
  return error == EPIPE || (error == EINVAL && GetFileType(StandardHandle(1)) == FILE_TYPE_PIPE);
}
#else
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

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

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {}

bool WriteToConsole(int /*stream*/, const std::string& /*utf8*/) { return false; }

// Where SIGPIPE is ignored (a parent may set it so), the write fails instead.
bool IsClosedPipe(int error) { return error == EPIPE; }
#endif
