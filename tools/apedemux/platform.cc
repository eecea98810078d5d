#include "tools/apedemux/platform.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

bool Interrupted() { return interrupted.load(); }

#if defined(_WIN32)
// The narrow forms of a path on Windows are in the ANSI code page; UTF-8
// crosses through the u8 forms.
std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::u8path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.u8string(); }
#else
std::filesystem::path PathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }
#endif

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

unsigned UsableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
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
#else
#include <sched.h>
#include <unistd.h>

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void CatchInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool StandardErrorIsTerminal() { return isatty(fileno(stderr)) != 0; }
void SetBinaryStandardOutput() {}
#endif
