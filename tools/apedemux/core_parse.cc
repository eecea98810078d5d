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

Failure ParseFailureOf(const CoreParse& parse, const StreamView& view) {
  FileStream& file = view.file();
  const APEStreamInfo& info = parse.info();
  const ParseReport& r = parse.report();
  const std::string size = std::to_string(view.size());
  const std::string at = std::to_string(r.offset);
  const uint64_t where = view.base() + r.offset;
  switch (r.failure) {
    case ParseFailure::kNone:
      return {"rejected", "the stream was rejected", std::nullopt};
    case ParseFailure::kNoHandle:
      return {"handle", "the stream has no handle", std::nullopt};
    case ParseFailure::kSeekTableEndsEarly:
      return {"seekTableEndsEarly",
              "the file ends inside the seek table: it holds " + size + " bytes, the entry at byte " + at +
                  " needs more",
              where};
    case ParseFailure::kHeaderEndsEarly:
      if (r.offset < 4) {
        return {"headerEndsEarly", "the file is too short for the 'MAC ' signature (" + size + " bytes)", where};
      }
      if (r.offset < 6) return {"headerEndsEarly", "the file ends before the version (" + size + " bytes)", where};
      return {"headerEndsEarly",
              "the file ends inside the header: it holds " + size + " bytes, the read at byte " + at + " needs more",
              where};
    case ParseFailure::kBadSignature: {
      std::string text = "no 'MAC ' signature at offset " + std::to_string(view.base());
      if (const std::optional<uint64_t> tag = Id3v2TagSize(file); tag && view.base() == 0) {
        text += ": an ID3v2 tag of " + std::to_string(*tag) +
                " bytes stands there, and the module plays no file with a tag in front";
      }
      return {"signature", text, where};
    }
    case ParseFailure::kBadVersion:
      return {"version",
              "version " + std::to_string(info.version) + " outside " + std::to_string(kMinVersion) + " to " +
                  std::to_string(kMaxVersion),
              where};
    case ParseFailure::kTooManyFrames:
      return {"frameCount",
              std::to_string(info.totalFrames) + " frames, more than the " + std::to_string(kMaxTotalFrames) +
                  " a stream may hold",
              where};
    case ParseFailure::kSeekTableTooShort:
      return {"seekTableEntries",
              "the seek table holds " + std::to_string(SeekTableEntryCount(info)) + " entries for " +
                  std::to_string(info.totalFrames) + " frames",
              where};
    case ParseFailure::kOffsetsDecrease: {
      const uint32_t i = r.frame;
      if (info.seekTable == nullptr || i == 0 || i >= SeekTableEntryCount(info)) {
        return {"offsetsDecrease", "frame " + std::to_string(i) + " starts before the frame ahead of it", where};
      }
      const uint32_t previous = i == 1 ? info.firstFramePosition : info.seekTable[i - 1];
      return {"offsetsDecrease",
              "frame " + std::to_string(i) + " starts at byte " + std::to_string(info.seekTable[i]) + ", before frame " +
                  std::to_string(i - 1) + " at byte " + std::to_string(previous),
              where};
    }
    case ParseFailure::kFrameTooLarge:
      return {"frameSize",
              "frame " + std::to_string(r.frame) + " would make a packet of more than " +
                  std::to_string(kMaxPacketSize) + " bytes",
              where};
    case ParseFailure::kOutOfMemory:
      return {"memory", "no memory for the tables of " + std::to_string(info.totalFrames) + " frames", std::nullopt};
    case ParseFailure::kNoExtraDataBuffer:
      return {"extraDataBuffer", "the host library gave no buffer for the codec extra data", std::nullopt};
  }
  return {"rejected", "the stream was rejected", std::nullopt};
}
