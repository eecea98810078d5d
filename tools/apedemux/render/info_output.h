// info's words: each file's result (result/info_result.h) as its fields and
// layout in text, or as its entry of the JSON document, and its failure on
// standard error.
#ifndef TOOLS_APEDEMUX_RENDER_INFO_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_INFO_OUTPUT_H

#include <memory>

#include "tools/apedemux/result/info_result.h"

class JsonDocument;

class InfoOutput {
 public:
  // |json|: one JSON document, begun here, instead of text.
  explicit InfoOutput(bool json);
  ~InfoOutput();
  InfoOutput(const InfoOutput&) = delete;
  InfoOutput& operator=(const InfoOutput&) = delete;

  // One file's result: its lines on standard error, and its entry or its
  // text on standard output.
  void File(const InfoResult& r);
  // Ends the JSON document, if any: |ok| when every file went through.
  void End(bool ok);

 private:
  void Text(const InfoResult& r);
  std::unique_ptr<JsonDocument> doc_;
  bool first_ = true;  // no file was shown in text before
};

#endif  // TOOLS_APEDEMUX_RENDER_INFO_OUTPUT_H
