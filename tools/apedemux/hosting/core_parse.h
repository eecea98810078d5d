// The core's own reading of a file, for what the host's interface does not
// show: the frame table, the stream's header fields, and why a stream was
// rejected. The reason never crosses the module's boundary; the tool keeps it
// here as a Failure, with the numbers that say where.
#ifndef TOOLS_APEDEMUX_HOSTING_CORE_PARSE_H
#define TOOLS_APEDEMUX_HOSTING_CORE_PARSE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ape/parse.h"
#include "ape/stream_info.h"
#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/parse_rejection.h"

class CoreParse {
 public:
  // Parses the stream |view| shows, with no extra-data record. Null only
  // when the record itself cannot be allocated.
  static std::unique_ptr<CoreParse> Run(StreamView& view);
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

// The core's walk of the stream |view| shows (WalkAPEStream): |info|, a
// record of the caller's with no tables, gets the fields the parse sets,
// and |frame|, a callable taking (uint32_t index, const APEFrameEntry&) and
// returning false to stop, sees every frame in order, as the frame table
// would hold it. The seek table is read a chunk at a time through |buffer|,
// so that nothing grows with the frames. Returns WalkAPEStream's 1, -1 or
// 0, with |report| saying why it failed.
template <typename Frame>
int32_t WalkCoreStream(StreamView& view, ReadBuffer& buffer, APEStreamInfo* info, ParseReport* report, Frame& frame) {
  APEFrameWalk walk;
  walk.chunk = buffer.data();
  walk.chunkBytes = static_cast<uint32_t>(buffer.size() < (size_t{1} << 30) ? buffer.size() : size_t{1} << 30);
  walk.frame = [](void* context, uint32_t index, const APEFrameEntry& entry) {
    return (*static_cast<Frame*>(context))(index, entry);
  };
  walk.context = &frame;
  return WalkAPEStream(view.AsHostStream(), info, report, walk);
}

// The frame data length as the descriptor records it; nothing for the old
// layout, which does not record it (where APEFrameDataLength gives 0).
std::optional<uint64_t> RecordedFrameDataLength(const APEStreamInfo& info);
// Where the frame data starts as the lengths declare it, summed in 64 bits
// (the stream's first frame position may have wrapped at 2^32).
uint64_t DeclaredFirstFrame(const APEStreamInfo& info);
// Where the frame of |e| starts as stored: its position plus its skip.
inline uint64_t StoredOffset(const APEFrameEntry& e) { return static_cast<uint64_t>(e.position + e.skip); }
// The same of frame |i| of the frame table.
inline uint64_t StoredOffset(const APEStreamInfo& info, uint32_t i) { return StoredOffset(info.frames[i]); }
// The block frame |i| starts with.
uint64_t FirstBlock(const APEStreamInfo& info, uint32_t i);

// The size of an ID3v2 tag at offset 0 (header, body and footer), or nothing.
std::optional<uint64_t> Id3v2TagSize(FileStream& file);

// The rejection of the parse that failed, of the stream |view| shows.
ParseRejection RejectionOf(const CoreParse& parse, const StreamView& view);
// The same of the parse that failed; |view| is the stream the parse read.
Failure ParseFailureOf(const CoreParse& parse, const StreamView& view);

#endif  // TOOLS_APEDEMUX_HOSTING_CORE_PARSE_H
