/*
 * Runs the core's parser over a stream and turns a refusal into plain values. A CoreParse owns the
 * record the parse fills; when the parse fails, ParseFailureOf gathers its report, header fields
 * and the view's position into a ParseRejection, and RejectionFailure wraps that with the file
 * offset.
 */
#include "tools/apedemux/core_parse.h"

#include "tools/apedemux/file_layout.h"

std::unique_ptr<CoreParse> CoreParse::Run(StreamView& view) {
  APEStreamInfo* info = CreateAPEStreamInfo();
  if (info == nullptr) return nullptr;
  // The object takes the record before the parse starts, so the destructor frees it however the
  // parse ends.
  std::unique_ptr<CoreParse> parse(new CoreParse(info));
  parse->ok_ = ParseAPEStreamReporting(view.Block(), info, nullptr, &parse->report_) == 1;
  return parse;
}

CoreParse::~CoreParse() { DestroyAPEStreamInfo(info_); }

std::optional<uint64_t> RecordedFrameDataLength(const APEStreamInfo& info) {
  if (info.version < kFirstNewLayoutVersion) return std::nullopt;
  return APEFrameDataLength(info);
}

uint64_t StoredOffset(const APEStreamInfo& info, uint32_t i) {
  const APEFrameEntry& e = info.frames[i];
  return static_cast<uint64_t>(e.position + e.skip);
}

// Widened before multiplying: frame 100000 at 73728 blocks a frame starts at block 7,372,800,000,
// past 32 bits.
uint64_t FirstBlock(const APEStreamInfo& info, uint32_t i) { return static_cast<uint64_t>(i) * info.blocksPerFrame; }

ParseRejection RejectionOf(const CoreParse& parse, const StreamView& view) {
  const APEStreamInfo& info = parse.info();
  ParseRejection r;
  r.report = parse.report();
  r.base = view.base();
  r.streamBytes = view.size();
  if (r.report.failure == ParseFailure::kBadSignature && view.base() == 0) r.id3v2InFront = Id3v2TagSize(view.file());
  r.version = info.version;
  r.frames = info.totalFrames;
  r.seekTableEntries = SeekTableEntryCount(info);
  const uint32_t i = r.report.frame;
  // Entry i and the one before it must exist; otherwise frameOffset stays empty and the message
  // names only the frame.
  if (r.report.failure == ParseFailure::kOffsetsDecrease && info.seekTable != nullptr && i != 0 &&
      i < r.seekTableEntries) {
    r.frameOffset = info.seekTable[i];
    r.previousOffset = i == 1 ? info.firstFramePosition : info.seekTable[i - 1];
  }
  return r;
}

std::optional<uint64_t> RejectionOffset(const ParseRejection& r) {
  switch (r.report.failure) {
    case ParseFailure::kNone:
    case ParseFailure::kNoHandle:
    case ParseFailure::kOutOfMemory:
    case ParseFailure::kNoExtraDataBuffer:
      return std::nullopt;
    default:
      // The report counts from the stream's start: base 2048 and offset 6 give file offset 2054.
      return r.base + r.report.offset;
  }
}

Failure RejectionFailure(const ParseRejection& rejection) {
  Failure f = CodedFailure(FailureCode::kParse);
  f.parse = rejection;
  f.offset = RejectionOffset(rejection);
  return f;
}

Failure RejectionFailure(const ParseRejection& whole, const ParseRejection& behind) {
  Failure f = RejectionFailure(whole);
  f.behindTag = BehindTag::kRejected;
  f.behind = behind;
  return f;
}

Failure ParseFailureOf(const CoreParse& parse, const StreamView& view) {
  return RejectionFailure(RejectionOf(parse, view));
}
