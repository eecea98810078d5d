// packets' words: the head, each packet's row as it comes, the progress of
// the packet files and the end (result/packets_result.h), as text or as the
// JSON document; or the failure of the file.
#ifndef TOOLS_APEDEMUX_RENDER_PACKETS_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_PACKETS_OUTPUT_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/render/table.h"
#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/outcome.h"
#include "tools/apedemux/result/packets_result.h"

class JsonDocument;

class PacketsOutput {
 public:
  // |json|: one JSON document, begun here, instead of text.
  explicit PacketsOutput(bool json);
  ~PacketsOutput();
  PacketsOutput(const PacketsOutput&) = delete;
  PacketsOutput& operator=(const PacketsOutput&) = delete;

  // The file failed before its head: its line on standard error, its entry,
  // the document ended as failed. Returns the exit code, 1.
  Outcome Fail(const std::string& file, const Failure& failure);
  // Then, for a file whose demuxer is open: the head once, a row a packet,
  // the end.
  void Head(const PacketsHead& head);
  void Row(const PacketRow& r) const;
  // The progress line once |written| packet files are written.
  void Written(ProgressLine& line, uint32_t written) const;
  void End(const PacketsEnd& e) const;

 private:
  std::unique_ptr<JsonDocument> doc_;
  PacketsHead head_;
  std::optional<StreamedTable> table_;
};

#endif  // TOOLS_APEDEMUX_RENDER_PACKETS_OUTPUT_H
