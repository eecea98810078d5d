/*
 * Redraws one line of standard error in place, at most every 100 ms unless forced, and keeps the
 * size of the last text so that the next draw or Erase can blank it.
 */
#include "tools/apedemux/progress_line.h"

#include <cstdio>

namespace {
constexpr std::chrono::milliseconds kInterval(100);
}

bool ProgressLine::Due() const {
  // A zero last_ means nothing was drawn yet, so the first draw is due at once.
  return shown_ && (last_ == std::chrono::steady_clock::time_point{} ||
                    std::chrono::steady_clock::now() - last_ >= kInterval);
}

void ProgressLine::Draw(const std::string& text, bool force) {
  if (!shown_ || (!force && !Due())) return;
  last_ = std::chrono::steady_clock::now();
  std::string line = "\r" + text;
  // Covers what a longer text left behind: 7 bytes after 10 get 3 spaces.
  if (text.size() < width_) line += std::string(width_ - text.size(), ' ');
  width_ = text.size();
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void ProgressLine::Erase() {
  if (!shown_ || width_ == 0) return;
  std::fputs(("\r" + std::string(width_, ' ') + "\r").c_str(), stderr);
  std::fflush(stderr);
  width_ = 0;
}
