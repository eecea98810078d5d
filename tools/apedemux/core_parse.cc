#include "tools/apedemux/core_parse.h"

#include "tools/apedemux/file_layout.h"

std::unique_ptr<CoreParse> CoreParse::Run(StreamView& view) {
  APEStreamInfo* info = CreateAPEStreamInfo();
  if (info == nullptr) return nullptr;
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

uint64_t FirstBlock(const APEStreamInfo& info, uint32_t i) { return static_cast<uint64_t>(i) * info.blocksPerFrame; }

Failure ParseFailureOf(const CoreParse& parse, const StreamView& view) {
  const APEStreamInfo& info = parse.info();
  const ParseReport& r = parse.report();
  Failure f = CodedFailure(FailureCode::kParse);
  ParseProblem& p = f.parse;
  p.failure = r.failure;
  p.base = view.base();
  p.streamBytes = view.size();
  p.at = r.offset;
  p.version = info.version;
  p.frames = info.totalFrames;
  p.seekTableEntries = SeekTableEntryCount(info);
  p.frame = r.frame;
  switch (r.failure) {
    case ParseFailure::kNone:
    case ParseFailure::kNoHandle:
    case ParseFailure::kOutOfMemory:
    case ParseFailure::kNoExtraDataBuffer:
      break;  // no byte of the file to name
    case ParseFailure::kBadSignature:
      if (view.base() == 0) p.id3v2Bytes = Id3v2TagSize(view.file());
      f.offset = view.base() + r.offset;
      break;
    case ParseFailure::kOffsetsDecrease:
      if (info.seekTable != nullptr && r.frame != 0 && r.frame < SeekTableEntryCount(info)) {
        p.frameStart = info.seekTable[r.frame];
        p.previousStart = r.frame == 1 ? info.firstFramePosition : info.seekTable[r.frame - 1];
      }
      f.offset = view.base() + r.offset;
      break;
    default:
      f.offset = view.base() + r.offset;
      break;
  }
  return f;
}
