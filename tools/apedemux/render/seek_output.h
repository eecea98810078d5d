// seek's words: a target refused, and each target's frame, timestamp and
// packet (result/seek_result.h) as a table or as the JSON document; or the
// failure of the file.
#ifndef TOOLS_APEDEMUX_RENDER_SEEK_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_SEEK_OUTPUT_H

#include <memory>
#include <string>

#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/outcome.h"
#include "tools/apedemux/result/seek_result.h"
#include "tools/apedemux/result/seek_target.h"

class JsonDocument;

// What is wrong with a text that is no seek target, after the text: "is not
// a time: give seconds (12.5, ...) ...", "has more than 7 decimals: ...".
std::string SeekTargetErrorText(SeekTargetError error);

class SeekOutput {
 public:
  // |json|: one JSON document, begun here, instead of text.
  explicit SeekOutput(bool json);
  ~SeekOutput();
  SeekOutput(const SeekOutput&) = delete;
  SeekOutput& operator=(const SeekOutput&) = delete;

  // The file failed: its line on standard error, its entry, the document
  // ended as failed. Returns the exit code, 1.
  Outcome Fail(const std::string& file, const Failure& failure);
  // The seeks of a file whose demuxer is open, then each of their failures
  // on standard error.
  void Result(const SeekResult& r);

 private:
  std::unique_ptr<JsonDocument> doc_;
};

#endif  // TOOLS_APEDEMUX_RENDER_SEEK_OUTPUT_H
