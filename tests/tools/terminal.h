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
// pseudo-terminal in raw mode, so that bytes reach it as written; standard
// output into the file |out|; nothing on standard input.
TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& argv, const std::string& out);

// One line of a terminal redrawn in place: a carriage return moves to the
// line's start and every other byte overwrites the one under the cursor (the
// bytes hold no line feed). For each carriage return, the text written after
// it up to the next one, and the line as the terminal then shows it; both
// without their trailing blanks.
struct Redraw {
  std::string written;
  std::string shown;
};
std::vector<Redraw> Redraws(const std::string& tty);

#endif  // TESTS_TOOLS_TERMINAL_H
