// frames' words: the head, each frame's row as it comes, and the end
// (result/frames_result.h), as text or as the JSON document; or the failure
// of the file.
#ifndef TOOLS_APEDEMUX_RENDER_FRAMES_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_FRAMES_OUTPUT_H

#include <memory>
#include <optional>
#include <string>

#include "tools/apedemux/render/table.h"
#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/outcome.h"
#include "tools/apedemux/result/frames_result.h"

class JsonDocument;

class FramesOutput {
 public:
  // |json|: one JSON document, begun here, instead of text.
  explicit FramesOutput(bool json);
  ~FramesOutput();
  FramesOutput(const FramesOutput&) = delete;
  FramesOutput& operator=(const FramesOutput&) = delete;

  // The file failed: its line on standard error, its entry, the document
  // ended as failed. Returns the exit code, 1.
  Outcome Fail(const std::string& file, const Failure& failure);
  // Then, for a file that parsed: the head once, a row a frame, the end.
  void Head(const FramesHead& head);
  void Row(const FrameRow& r) const;
  void End() const;

 private:
  std::unique_ptr<JsonDocument> doc_;
  FramesHead head_;
  std::optional<StreamedTable> table_;
};

#endif  // TOOLS_APEDEMUX_RENDER_FRAMES_OUTPUT_H
