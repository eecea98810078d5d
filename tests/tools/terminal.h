// A program run with its standard error on a pseudo-terminal, and what a
// terminal shows of a line redrawn in place.
#ifndef TESTS_TOOLS_TERMINAL_H
#define TESTS_TOOLS_TERMINAL_H

#include <string>
#include <vector>

struct TerminalRun {
  int status = -1;  // as waitpid gives it; -1 when the run could not start
  std::string tty;  // every byte written to the terminal, as written
};

// Runs |argv| (the program's path first) in |dir|: standard error on a new
// pseudo-terminal in raw mode, so that bytes reach it as written, |columns|
// wide (0: no size set, as a new one has none); standard output into the
// file |out|, or on the terminal too when |out| is empty; nothing on
// standard input.
TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& argv, const std::string& out,
                          unsigned short columns = 0);

// One line of a terminal redrawn in place: a carriage return moves to the
// line's start and every other byte overwrites the one under the cursor (the
// bytes hold no line feed). For each carriage return, the text written after
// it up to the next one, and the line as the terminal then shows it; both
// without their trailing blanks. A terminal of infinite width: no byte wraps.
struct Redraw {
  std::string written;
  std::string shown;
  size_t reach = 0;  // the columns written, trailing blanks included
};
std::vector<Redraw> Redraws(const std::string& tty);

// The rows a terminal |columns| wide shows once it has been sent |tty|, each
// without its trailing blanks, from the row the first byte was written on: a
// character sent with the cursor past the last column goes to the start of
// the next row, a carriage return goes back to the start of the row the
// cursor is on (not of the line that wrapped onto it), and a line feed to the
// start of the row below, as a terminal shows a program's lines.
std::vector<std::string> Screen(const std::string& tty, size_t columns);

// The bytes a terminal was sent by a program that writes lines on standard
// output and redraws a progress line in place on standard error, both on the
// terminal, cut where each carriage return starts a piece and where each line
// feed ends one: a line (its bytes up to its line feed, a carriage return in
// front left out) or a redraw (what a carriage return is followed by up to the
// next, which holds no line feed: the line's text, its blanks, or nothing when
// the carriage return ends an erase). Lines written one after another, with no
// carriage return between, are one run of lines.
struct TerminalPiece {
  bool line = false;
  std::string text;  // as written, without its line feed
  // A redraw's text without its trailing blanks: "" for an erase.
  std::string Shown() const;
};
std::vector<TerminalPiece> Pieces(const std::string& tty);

// COLUMNS set to |value| (nullptr: unset) for this process and the programs
// it starts, while this lives; as it was afterwards.
class ColumnsVariable {
 public:
  explicit ColumnsVariable(const char* value);
  ~ColumnsVariable();
  ColumnsVariable(const ColumnsVariable&) = delete;
  ColumnsVariable& operator=(const ColumnsVariable&) = delete;

 private:
  bool had_;
  std::string before_;
};

#endif  // TESTS_TOOLS_TERMINAL_H
