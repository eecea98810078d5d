/*
 * Runs a program with its standard error on a pseudo-terminal and works out what a reader would
 * have seen there. The parent collects the terminal's bytes until the child's side is closed, then
 * reaps the child. Redraws is separate from the run: it replays such bytes over one line, carriage
 * return by carriage return.
 */
#include "tests/tools/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string WithoutTrailingBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

// A failure before or at the fork returns the run with its status still -1.
TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& argv, const std::string& out) {
  TerminalRun run;
  // posix_openpt rather than openpty, whose peer ioctl valgrind does not know.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return run;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  struct termios raw {};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    if (slave >= 0) close(slave);
    close(master);
    return run;
  }
  // Without raw mode the terminal would rewrite output, such as a line feed into a carriage return
  // and a line feed.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    const int in = ::open("/dev/null", O_RDONLY);
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The output file is opened before chdir, so a relative path is taken from the caller's
    // folder. _exit leaves the parent's buffered output unflushed in the child.
    if (in < 0 || file < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(file, 1);
    dup2(slave, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held this end open, the read loop below would never see the terminal close.
  close(slave);
  if (pid < 0) {
    close(master);
    return run;
  }
  // Read until every copy of the terminal's other end is closed (EIO).
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.tty.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  waitpid(pid, &run.status, 0);
  return run;
}

// Text before the first carriage return is dropped. "\rabc\rX" gives abc shown as abc, then X
// shown as Xbc, since the shorter text leaves the old tail.
std::vector<Redraw> Redraws(const std::string& tty) {
  std::vector<Redraw> out;
  std::string line;
  size_t cursor = 0;
  for (size_t at = tty.find('\r'); at != std::string::npos;) {
    const size_t next = tty.find('\r', at + 1);
    const std::string written = tty.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    cursor = 0;
    for (char c : written) {
      if (cursor < line.size()) {
        line[cursor] = c;
      } else {
        line += c;
      }
      ++cursor;
    }
    out.push_back({WithoutTrailingBlanks(written), WithoutTrailingBlanks(line)});
    at = next;
  }
  return out;
}
