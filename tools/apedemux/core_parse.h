// The core's own reading of a file, for what the host's interface does not
// show: the frame table, the stream's header fields, and why a stream was
// rejected. The reason never crosses the module's boundary; the tool turns it
// into text here.
#ifndef TOOLS_APEDEMUX_CORE_PARSE_H
#define TOOLS_APEDEMUX_CORE_PARSE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ape/parse.h"
#include "ape/stream_info.h"
#include "tools/apedemux/file_stream.h"
#include "tools/apedemux/output.h"

// Why a file failed: the check that failed, one line saying so, and the file
// offset it concerns where one is known.
struct Failure {
  std::string check;  // a stable name: "signature", "version", "open", "packetRead", ...
  std::string message;
  std::optional<uint64_t> offset;
  Json ToJson() const;
};

class CoreParse {
 public:
  // Parses the stream (from the file stream's base) with no extra-data
  // record. Null only when the record itself cannot be allocated.
  static std::unique_ptr<CoreParse> Run(FileStream& file);
  ~CoreParse();
  CoreParse(const CoreParse&) = delete;
  CoreParse& operator=(const CoreParse&) = delete;

  bool ok() const { return ok_; }
  const ParseReport& report() const { return report_; }
  // The record as the parse left it; on failure it holds what the steps
  // before the failure wrote (a seek table, possibly).
  const APEStreamInfo& info() const { return *info_; }

 private:
  explicit CoreParse(APEStreamInfo* info) : info_(info) {}
  APEStreamInfo* info_;
  ParseReport report_{};
  bool ok_ = false;
};

// Where the frame data ends, from the descriptor: only the new layout
// records it.
std::optional<uint64_t> FrameDataLength(const APEStreamInfo& info);
// Where frame |i| starts as stored: its position plus its skip.
uint64_t StoredOffset(const APEStreamInfo& info, uint32_t i);
// The block frame |i| starts with.
uint64_t FirstBlock(const APEStreamInfo& info, uint32_t i);

// Why the parse failed: "no 'MAC ' signature at offset 0", "version 3900
// outside 3950 to 3990", ...
Failure ParseFailureOf(const CoreParse& parse, FileStream& file);

#endif  // TOOLS_APEDEMUX_CORE_PARSE_H
