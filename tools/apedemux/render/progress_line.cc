#include "tools/apedemux/render/progress_line.h"

#include <algorithm>

#include "tools/apedemux/platform/terminal_width.h"
#include "tools/apedemux/render/standard_output.h"

namespace {
constexpr std::chrono::milliseconds kInterval(100);
}

std::string FittedProgress(const std::vector<ProgressPart>& parts, size_t columns) {
  std::vector<bool> kept(parts.size(), true);
  size_t length = 0;
  for (const ProgressPart& p : parts) length += p.text.size();
  for (size_t left = parts.size(); length > columns && left > 1; --left) {
    size_t least = parts.size();
    for (size_t i = 0; i < parts.size(); ++i) {
      if (kept[i] && (least == parts.size() || parts[i].need <= parts[least].need)) least = i;
    }
    kept[least] = false;
    length -= parts[least].text.size();
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (kept[i]) text += parts[i].text;
  }
  if (text.size() > columns) text.resize(columns);
  return text;
}

bool ProgressLine::Due() const {
  return shown_ && (last_ == std::chrono::steady_clock::time_point{} ||
                    std::chrono::steady_clock::now() - last_ >= kInterval);
}

void ProgressLine::Draw(const std::vector<ProgressPart>& parts, bool force) {
  if (!shown_ || (!force && !Due())) return;
  last_ = std::chrono::steady_clock::now();
  // A line as wide as the terminal would leave the cursor past its last
  // column, where the next character wraps.
  const size_t columns = std::max(TerminalWidth(), 2u) - 1;
  const std::string text = FittedProgress(parts, columns);
  std::string line = "\r" + text;
  const size_t before = std::min(width_, columns);
  if (text.size() < before) line += std::string(before - text.size(), ' ');
  width_ = text.size();
  EmitError(line);
}

void ProgressLine::Erase() {
  if (!shown_ || width_ == 0) return;
  EmitError("\r" + std::string(width_, ' ') + "\r");
  width_ = 0;
}
