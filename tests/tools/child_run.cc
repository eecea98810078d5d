#include "tests/tools/child_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/tools/tool_runner.h"

namespace {

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

}  // namespace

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
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // What this test process was given is not the tool's: every signal
    // starts at its default, then the row's are ignored.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
    for (const int s : setup.ignored) signal(s, SIG_IGN);
    if (setup.fileSizeLimit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.openFileLimit != RLIM_INFINITY) {
      const rlimit limit{setup.openFileLimit, setup.openFileLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(APEDEMUX_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (!setup.readerGone) {
    char buffer[4096];
    size_t lines = 0;
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
      run.out.append(buffer, static_cast<size_t>(n));
      const size_t now = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
      if (now > lines && setup.onLines) setup.onLines(pid);
      lines = now;
    }
    close(out[0]);
  }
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
