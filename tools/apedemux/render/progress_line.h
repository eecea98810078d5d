// A progress line on standard error, only when standard error is a terminal:
// redrawn at most ten times a second, erased at the end, so that nothing of
// it is left in what the terminal shows or in any file.
#ifndef TOOLS_APEDEMUX_RENDER_PROGRESS_LINE_H
#define TOOLS_APEDEMUX_RENDER_PROGRESS_LINE_H

#include <chrono>
#include <string>

class ProgressLine {
 public:
  // |shown| false: every call does nothing.
  explicit ProgressLine(bool shown) : shown_(shown) {}
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether a redraw is due now: the first, or 100 ms after the last.
  bool Due() const;
  // Draws |text| in place of the line shown, when due or when |force|.
  void Draw(const std::string& text, bool force = false);
  // Clears the line; the next Draw draws it again once due.
  void Erase();
  bool shown() const { return shown_; }

 private:
  bool shown_;
  size_t width_ = 0;  // of the line on the terminal, 0 when none is
  std::chrono::steady_clock::time_point last_{};
};

#endif  // TOOLS_APEDEMUX_RENDER_PROGRESS_LINE_H
