#include "tests/tools/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/tools/tool_runner.h"

namespace {

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// How long a run that is expected to end may take before the test calls it
// hung: a hang guard only, far past what any run here needs.
constexpr std::chrono::seconds kHangGuard{60};

// Waits for |pid| to end, up to the hang guard; false when it has not.
bool Ended(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // waitpid below waits, unguarded
  pollfd ended{fd, POLLIN, 0};
  const int ready = poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kHangGuard).count()));
  close(fd);
  return ready > 0;
}

// In the child, before exec: the environment of a system that makes no
// unnamed file, through a library loaded first that refuses O_TMPFILE.
void RefuseUnnamedFiles() {
  setenv("LD_PRELOAD", APEDEMUX_NO_UNNAMED_FILES_PATH, 1);
  // AddressSanitizer's runtime asks to be loaded first; it works after it.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") +
                              "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

// In the child, before exec: standard output and the signals as |setup| says.
void SetUpChild(const ChildSetup& setup, int out, int err) {
  if (!setup.outputFile.empty()) {
    const int file = open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file < 0) _exit(125);
    dup2(file, 1);
  } else {
    dup2(out, 1);
  }
  dup2(err, 2);
  // What this test process was given is not the tool's: every signal
  // starts at its default, then the row's are ignored.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int s : kCaughtSignals) signal(s, SIG_DFL);
  for (const int s : {SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
  for (const int s : setup.ignored) signal(s, SIG_IGN);
  if (setup.fileSizeLimit != RLIM_INFINITY) {
    if (!setup.fileSizeSignalDefault) signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (setup.openFileLimit != RLIM_INFINITY) {
    const rlimit limit{setup.openFileLimit, setup.openFileLimit};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (setup.unnamedFilesRefused) RefuseUnnamedFiles();
  if (setup.everyName) setenv("APEDEMUX_TEST_EVERY_NAME", "1", 1);
}

// Reads standard output to its end, calling |setup|'s onLines as lines come.
void ReadOutput(int fd, pid_t pid, const ChildSetup& setup, ChildRun* run) {
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    run->out.append(buffer, static_cast<size_t>(n));
    const size_t more = static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
    if (more > 0 && setup.onLines) setup.onLines(pid);
  }
}

}  // namespace

const std::vector<int> kCaughtSignals = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR};

bool WaitUntilStuckOnOutput(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  const std::string proc = "/proc/" + std::to_string(pid);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.compare(close + 2, 1, "Z") == 0) return true;  // ended
    std::ifstream syscall(proc + "/syscall");
    long number = -1;
    syscall >> number;
    if (number == SYS_write || number == SYS_writev || number == SYS_poll || number == SYS_ppoll) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ChildRun RunChild(const std::string& dir, const std::vector<std::string>& args, const ChildSetup& setup) {
  ChildRun run;
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "no pipe";
    return run;
  }
  std::vector<char*> argv = {const_cast<char*>(APEDEMUX_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (setup.readerGone) close(out[0]);
  if (setup.nonBlocking || setup.filledFirst) fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  if (setup.filledFirst) {
    const std::string fill(4096, 'x');
    while (write(out[1], fill.data(), fill.size()) > 0) {
    }
    // Then a byte at a time: the pipe takes nothing more.
    while (write(out[1], "x", 1) > 0) {
    }
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) & ~O_NONBLOCK);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    SetUpChild(setup, out[1], err[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(APEDEMUX_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (setup.beforeReading) setup.beforeReading(pid);
  if (setup.neverRead) {
    if (!Ended(pid)) {
      run.hung = true;
      kill(pid, SIGKILL);
    }
  } else if (!setup.readerGone) {
    ReadOutput(out[0], pid, setup, &run);
  }
  if (!setup.readerGone) close(out[0]);
  run.err = ReadToEnd(err[0]);
  close(err[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

std::string Described(int status) {
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

// A folder of this process's own holding |name| as the demo stream writer
// makes it from |frames| frames of |frameBytes| bytes.
std::string WrittenStream(const std::string& folder, const std::string& name, const std::string& frames,
                          const std::string& frameBytes) {
  const std::string d = WorkDir() + "/" + folder;
  std::filesystem::create_directories(d);
  const std::string writer = "cd '" + d + "' && '" + APEDEMUX_WRITER_PATH + "' " + name + " " + frames + " " + frameBytes;
  EXPECT_EQ(std::system(writer.c_str()), 0);
  return d;
}

std::string ManyStreams() {
  static const std::string dir = [] {
    const std::string d = WrittenStream("many", "f0000.ape", "128", "65536");
    for (int i = 1; i < kManyFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%04d.ape", i);
      std::filesystem::create_hard_link(d + "/f0000.ape", d + name);
    }
    return d;
  }();
  return dir;
}

std::string ManyPacketsDir() {
  static const std::string dir = WrittenStream("many-packets", "many.ape", "100000", "16");
  return dir;
}

// "packet-000123.bin": the name packets --out gives packet 123 of many.ape.
std::string ManyPacketName(uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "packet-%06u.bin", static_cast<unsigned>(index));
  return name;
}

// The names in |dir|, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every name in |dir| is a whole packet file of many.ape (the prefix and 16
// bytes); returns how many there are.
size_t ExpectWholePackets(const std::string& dir) {
  size_t written = 0;
  for (const std::string& name : Names(dir)) {
    EXPECT_EQ(name.rfind("packet-", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".bin") << name;
    EXPECT_EQ(std::filesystem::file_size(dir + "/" + name), 24u) << name;
    ++written;
  }
  return written;
}
