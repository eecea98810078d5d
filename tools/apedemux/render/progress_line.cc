#include "tools/apedemux/render/progress_line.h"

#include <algorithm>
#include <new>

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

ProgressLine::ProgressLine(bool shown, Clock::time_point (*now)()) : shown_(shown), now_(now) {
  if (shown_) CallBeforeOutput([](void* line) { static_cast<ProgressLine*>(line)->Erase(); }, this);
}

ProgressLine::~ProgressLine() {
  if (!shown_) return;
  CallBeforeOutput(nullptr, nullptr);
  Erase();
}

bool ProgressLine::Due() const { return shown_ && (!taken_ || now_() - last_ >= kInterval); }

void ProgressLine::Draw(const std::vector<ProgressPart>& parts, bool force) {
  if (!shown_) return;
  if (force || Due()) {
    parts_ = parts;
    taken_ = true;
    last_ = now_();
  } else if (width_ != 0) {
    return;
  }
  Put();
}

void ProgressLine::Put() {
  // A line as wide as the terminal would leave the cursor past its last
  // column, where the next character wraps.
  const size_t columns = std::max(TerminalWidth(), 2u) - 1;
  const std::string text = FittedProgress(parts_, columns);
  std::string line = "\r" + text;
  const size_t before = std::min(width_, columns);
  if (text.size() < before) line += std::string(before - text.size(), ' ');
  if (line.size() == 1) return;  // nothing to show, nothing shown
  width_ = text.size();
  EmitError(line);
}

// Called before standard output's writes, where no exception may leave: a
// line that finds no memory to be erased stays.
void ProgressLine::Erase() {
  if (!shown_ || width_ == 0) return;
  try {
    EmitError("\r" + std::string(width_, ' ') + "\r");
  } catch (const std::bad_alloc&) {
    return;
  }
  width_ = 0;
}
