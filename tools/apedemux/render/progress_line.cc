#include "tools/apedemux/render/progress_line.h"

#include "tools/apedemux/render/standard_output.h"

namespace {
constexpr std::chrono::milliseconds kInterval(100);
}

bool ProgressLine::Due() const {
  return shown_ && (last_ == std::chrono::steady_clock::time_point{} ||
                    std::chrono::steady_clock::now() - last_ >= kInterval);
}

void ProgressLine::Draw(const std::string& text, bool force) {
  if (!shown_ || (!force && !Due())) return;
  last_ = std::chrono::steady_clock::now();
  std::string line = "\r" + text;
  if (text.size() < width_) line += std::string(width_ - text.size(), ' ');
  width_ = text.size();
  EmitError(line);
}

void ProgressLine::Erase() {
  if (!shown_ || width_ == 0) return;
  EmitError("\r" + std::string(width_, ' ') + "\r");
  width_ = 0;
}
