// A progress line on standard error, only when standard error is a terminal:
// its text taken at most ten times a second, drawn again whenever lines on
// standard output have erased it, never as wide as the terminal (so that it
// never wraps, and a carriage return goes back to its start), erased at the
// end, so that nothing of it is left in what the terminal shows or in any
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

// While a line is shown, standard output erases it before each of its writes
// (CallBeforeOutput), so that no line lands on it: the caller draws it again
// once its lines are out. One progress line at a time.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // |shown| false: every call does nothing. |now| tells the time (the
  // tests' clock in place of the steady clock).
  explicit ProgressLine(bool shown, Clock::time_point (*now)() = Clock::now);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether new text is due now: the first, or 100 ms after the text taken
  // last.
  bool Due() const;
  // Puts the line on the terminal, fitted to one column less than the
  // terminal's width as it is now: |parts| when due or when |force| (the
  // text then taken), else the text taken last once more where an erase has
  // cleared it; a line on the terminal that is not due stays as it is.
  void Draw(const std::vector<ProgressPart>& parts, bool force = false);
  // Draws |text| as one part, cut to fit.
  void Draw(const std::string& text, bool force = false) { Draw({{text, 0}}, force); }
  // Clears the line; the next Draw draws it again.
  void Erase();
  bool shown() const { return shown_; }

 private:
  void Put();

  bool shown_;
  Clock::time_point (*now_)();
  std::vector<ProgressPart> parts_;  // the text taken last
  bool taken_ = false;
  size_t width_ = 0;  // of the line on the terminal, 0 when none is
  Clock::time_point last_{};  // when the text was taken
};

#endif  // TOOLS_APEDEMUX_RENDER_PROGRESS_LINE_H
