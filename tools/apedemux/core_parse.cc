#include "tools/apedemux/core_parse.h"

#include <cstring>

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
      return r.base + r.report.offset;
  }
}

Failure RejectionFailure(const ParseRejection& r) {
  const std::string size = std::to_string(r.streamBytes);
  const std::string at = std::to_string(r.report.offset);
  const std::optional<uint64_t> where = RejectionOffset(r);
  switch (r.report.failure) {
    case ParseFailure::kNone:
      return {"rejected", "the stream was rejected", where};
    case ParseFailure::kNoHandle:
      return {"handle", "the stream has no handle", where};
    case ParseFailure::kSeekTableEndsEarly:
      return {"seekTableEndsEarly",
              "the file ends inside the seek table: it holds " + size + " bytes, the entry at byte " + at +
                  " needs more",
              where};
    case ParseFailure::kHeaderEndsEarly:
      if (r.report.offset < 4) {
        return {"headerEndsEarly", "the file is too short for the 'MAC ' signature (" + size + " bytes)", where};
      }
      if (r.report.offset < 6) {
        return {"headerEndsEarly", "the file ends before the version (" + size + " bytes)", where};
      }
      return {"headerEndsEarly",
              "the file ends inside the header: it holds " + size + " bytes, the read at byte " + at + " needs more",
              where};
    case ParseFailure::kBadSignature: {
      std::string text = "no 'MAC ' signature at offset " + std::to_string(r.base);
      if (r.id3v2InFront) {
        text += ": an ID3v2 tag of " + std::to_string(*r.id3v2InFront) +
                " bytes stands there, and the module plays no file with a tag in front";
      }
      return {"signature", text, where};
    }
    case ParseFailure::kBadVersion:
      return {"version",
              "version " + std::to_string(r.version) + " outside " + std::to_string(kMinVersion) + " to " +
                  std::to_string(kMaxVersion),
              where};
    case ParseFailure::kTooManyFrames:
      return {"frameCount",
              std::to_string(r.frames) + " frames, more than the " + std::to_string(kMaxTotalFrames) +
                  " a stream may hold",
              where};
    case ParseFailure::kSeekTableTooShort:
      return {"seekTableEntries",
              "the seek table holds " + std::to_string(r.seekTableEntries) + " entries for " +
                  std::to_string(r.frames) + " frames",
              where};
    case ParseFailure::kOffsetsDecrease: {
      const uint32_t i = r.report.frame;
      if (!r.frameOffset) {
        return {"offsetsDecrease", "frame " + std::to_string(i) + " starts before the frame ahead of it", where};
      }
      return {"offsetsDecrease",
              "frame " + std::to_string(i) + " starts at byte " + std::to_string(*r.frameOffset) + ", before frame " +
                  std::to_string(i - 1) + " at byte " + std::to_string(r.previousOffset),
              where};
    }
    case ParseFailure::kFrameTooLarge:
      return {"frameSize",
              "frame " + std::to_string(r.report.frame) + " would make a packet of more than " +
                  std::to_string(kMaxPacketSize) + " bytes",
              where};
    case ParseFailure::kOutOfMemory:
      return {"memory", "no memory for the tables of " + std::to_string(r.frames) + " frames", where};
    case ParseFailure::kNoExtraDataBuffer:
      return {"extraDataBuffer", "the host library gave no buffer for the codec extra data", where};
  }
  return {"rejected", "the stream was rejected", std::nullopt};
}

Failure RejectionFailure(const ParseRejection& whole, const ParseRejection& behind) {
  Failure f = RejectionFailure(whole);
  f.message += "; the stream behind it is rejected too: " + RejectionFailure(behind).message;
  return f;
}

Failure ParseFailureOf(const CoreParse& parse, const StreamView& view) {
  return RejectionFailure(RejectionOf(parse, view));
}
