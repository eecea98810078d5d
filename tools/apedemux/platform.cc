/*
 * Wraps the system calls that differ between Windows and other systems, with one set of
 * definitions on each side of the _WIN32 test; the interrupt flag, its handler and Interrupted()
 * are shared. On Windows, paths, command-line words and console text all pass through the same two
 * UTF-8 and wide converters, while elsewhere the bytes go through unchanged. Once CatchInterrupt
 * has installed the handler, an interrupt only sets the flag, so long-running loops must poll
 * Interrupted() to stop.
 */
#include "tools/apedemux/platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// Nothing clears this, so an interrupt stays visible to every later Interrupted() call. It is
// atomic because the handler can cut into other code or, on Windows, run on another thread.
std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

bool Interrupted() { return interrupted.load(); }

#if defined(_WIN32)
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>

namespace {

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so no terminator is counted; empty text returns early because
// the system call rejects a length of 0.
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
  // The search reports bare names, so the folder is cut from the pattern, separator included:
  // "D:\Music\*.ape" gives "D:\Music\", and "D:*.ape" gives "D:".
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
  // The order is by UTF-8 bytes, so "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

HANDLE StandardHandle(int stream) { return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which rules out files, pipes and the NUL
  // device.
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
    // Tested before the wildcards, since "/?" holds a '?' and would otherwise be taken as a
    // pattern. Word 0, the program's name, is exempt from each rewrite.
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
    // Each step clears the lowest set bit, so the loop runs once per usable core: 1011 becomes
    // 1010, 1000, then 0, giving 3.
    for (; process != 0; process &= process - 1) ++n;
  }
  return n > 0 ? n : 1;
}

// mingw's C runtime calls the handler on the console's control thread.
void CatchInterrupt() { std::signal(SIGINT, OnInterrupt); }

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
    // A failed call or one that writes nothing ends the loop, which could otherwise spin forever.
    // The result is still true, so the caller does not write the text again as bytes.
    if (!WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
  return true;
}

// The C runtime reports a write to a pipe whose reader has gone as EPIPE or,
// for a pipe already closed, EINVAL.
bool IsClosedPipe(int error) {
  // EINVAL has other causes too, so it counts only when standard output is a pipe.
  return error == EPIPE || (error == EINVAL && GetFileType(StandardHandle(1)) == FILE_TYPE_PIPE);
}
#else
#include <sched.h>
#include <unistd.h>

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity call can fail, for instance where the kernel's mask is larger than cpu_set_t; the
  // thread library's count then stands in, and that may itself be 0 for unknown.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void CatchInterrupt() {
  // The empty initializer leaves SA_RESTART unset, so a blocking system call that the signal cuts
  // into can return EINTR instead of resuming.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::vector<std::string> CommandLineUtf8(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {}
bool TextLinesEndInCrlf() { return false; }

bool WriteToConsole(int /*stream*/, const std::string& /*utf8*/) { return false; }

// Where SIGPIPE is ignored (a parent may set it so), the write fails instead.
bool IsClosedPipe(int error) { return error == EPIPE; }
#endif
