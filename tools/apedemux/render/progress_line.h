// A progress line on standard error, only when standard error is a terminal:
// redrawn at most ten times a second, never as wide as the terminal (so that
// it never wraps, and a carriage return goes back to its start), erased at
// the end, so that nothing of it is left in what the terminal shows or in any
// file.
#ifndef TOOLS_APEDEMUX_RENDER_PROGRESS_LINE_H
#define TOOLS_APEDEMUX_RENDER_PROGRESS_LINE_H

#include <chrono>
#include <string>
#include <vector>

// A part of a progress line's text, its separator from the part before
// included (", 5.0 of 9.0 MB"). The line is shortened by dropping its least
// needed parts first, so the first part kept must read as a start: the parts
// with a separator in front are to be less needed than the one they follow.
// The text is ASCII: one character a column.
struct ProgressPart {
  std::string text;
  int need;  // higher is kept longer
};

// |parts| in their order, within |columns| characters: while they are too
// long, the least needed part left is dropped (of parts equally needed, the
// later one); a last part still too long is cut at |columns|.
std::string FittedProgress(const std::vector<ProgressPart>& parts, size_t columns);

class ProgressLine {
 public:
  // |shown| false: every call does nothing.
  explicit ProgressLine(bool shown) : shown_(shown) {}
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether a redraw is due now: the first, or 100 ms after the last.
  bool Due() const;
  // Draws |parts|, fitted to one column less than the terminal's width as it
  // is now, in place of the line shown, when due or when |force|.
  void Draw(const std::vector<ProgressPart>& parts, bool force = false);
  // Draws |text| as one part, cut to fit.
  void Draw(const std::string& text, bool force = false) { Draw({{text, 0}}, force); }
  // Clears the line; the next Draw draws it again once due.
  void Erase();
  bool shown() const { return shown_; }

 private:
  bool shown_;
  size_t width_ = 0;  // of the line on the terminal, 0 when none is
  std::chrono::steady_clock::time_point last_{};
};

#endif  // TOOLS_APEDEMUX_RENDER_PROGRESS_LINE_H
