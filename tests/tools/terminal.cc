/*
 * Runs a program on a pseudo-terminal and turns the bytes it sent into forms a test can compare.
 * RunOnTerminal collects the raw bytes, and Redraws, Screen and Pieces each read such a string on
 * their own: as one line overwritten in place, as rows of a given width, or as separate lines and
 * redraws. ColumnsVariable changes the environment that a program started during its lifetime
 * inherits.
 */
#include "tests/tools/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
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

TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& argv, const std::string& out,
                          unsigned short columns) {
  // Every early return below leaves the status at -1, which tells a failed start from a program's
  // own exit.
  TerminalRun run;
  // posix_openpt rather than openpty, whose peer ioctl valgrind does not know.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return run;
  // The other end can be opened only once it has been granted and unlocked, so the name is asked
  // for last.
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  struct termios raw {};
  if (slave < 0 || tcgetattr(slave, &raw) != 0) {
    if (slave >= 0) close(slave);
    close(master);
    return run;
  }
  // Without raw mode the terminal would send each line feed as a carriage return and a line feed,
  // and the parsers below would see redraws that the program never wrote.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  struct winsize size {};
  size.ws_row = 24;
  size.ws_col = columns;
  if (columns > 0 && ioctl(slave, TIOCSWINSZ, &size) != 0) {
    close(slave);
    close(master);
    return run;
  }
  // These pointers borrow the strings in argv, and execv needs the null at the end.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    const int in = ::open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative out is taken from the caller's folder, while a relative
    // program path is taken from dir.
    const int file = out.empty() ? slave : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || file < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out.empty() ? slave : file, 1);
    dup2(slave, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent's copy has to go before the read loop, or the terminal would never report its end.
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
  // Waiting comes after the reading: a program blocked on a full terminal buffer could not exit.
  waitpid(pid, &run.status, 0);
  return run;
}

// The line's content carries over between carriage returns: "\rabcd\rxy" gives "xy" written but
// "xycd" shown. Bytes before the first carriage return are skipped.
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
    out.push_back({WithoutTrailingBlanks(written), WithoutTrailingBlanks(line), written.size()});
    at = next;
  }
  return out;
}

std::vector<std::string> Screen(const std::string& tty, size_t columns) {
  std::vector<std::string> rows(1);
  size_t row = 0;
  size_t column = 0;
  for (char c : tty) {
    if (c == '\r') {
      column = 0;
      continue;
    }
    if (c == '\n') {
      column = 0;
      if (++row == rows.size()) rows.emplace_back();
      continue;
    }
    // The wrap waits for the next character: at 4 columns "abcd\n" fills one row and leaves one
    // empty row below, not two.
    if (column == columns) {
      column = 0;
      if (++row == rows.size()) rows.emplace_back();
    }
    std::string& shown = rows[row];
    if (shown.size() <= column) shown.resize(column + 1, ' ');
    shown[column++] = c;
  }
  for (std::string& r : rows) r = WithoutTrailingBlanks(r);
  return rows;
}

std::string TerminalPiece::Shown() const { return WithoutTrailingBlanks(text); }

// "\rab\rcd\n" gives the redraw "ab", then the line "cd": a line feed decides, even after a
// carriage return.
std::vector<TerminalPiece> Pieces(const std::string& tty) {
  std::vector<TerminalPiece> out;
  for (size_t at = 0; at < tty.size();) {
    const bool returned = tty[at] == '\r';
    const size_t from = returned ? at + 1 : at;
    const size_t end = tty.find_first_of("\r\n", from);
    if (end != std::string::npos && tty[end] == '\n') {
      out.push_back({true, tty.substr(from, end - from)});
      at = end + 1;
    } else {
      // Bytes at the end with no line feed are a redraw's, or a line cut
      // short.
      out.push_back({!returned, tty.substr(from, end == std::string::npos ? std::string::npos : end - from)});
      // Stays on the carriage return, so that the next round sees it as the start of a piece.
      at = end == std::string::npos ? tty.size() : end;
    }
  }
  return out;
}

ColumnsVariable::ColumnsVariable(const char* value) {
  const char* before = getenv("COLUMNS");
  had_ = before != nullptr;
  // A copy, because setenv and unsetenv may invalidate the pointer from getenv; had_ tells an
  // empty value from an unset one.
  before_ = had_ ? before : "";
  if (value != nullptr) {
    setenv("COLUMNS", value, 1);
  } else {
    unsetenv("COLUMNS");
  }
}

ColumnsVariable::~ColumnsVariable() {
  if (had_) {
    setenv("COLUMNS", before_.c_str(), 1);
  } else {
    unsetenv("COLUMNS");
  }
}
