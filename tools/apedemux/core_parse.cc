#include "tools/apedemux/core_parse.h"

#include <cstring>

std::unique_ptr<CoreParse> CoreParse::Run(FileStream& file) {
  APEStreamInfo* info = CreateAPEStreamInfo();
  if (info == nullptr) return nullptr;
  std::unique_ptr<CoreParse> parse(new CoreParse(info));
  parse->ok_ = ParseAPEStreamReporting(file.Block(), info, nullptr, &parse->report_) == 1;
  return parse;
}

CoreParse::~CoreParse() { DestroyAPEStreamInfo(info_); }

std::optional<uint64_t> CoreParse::FrameDataLength() const {
  if (info_->version < kFirstNewLayoutVersion) return std::nullopt;
  return APEFrameDataLength(*info_);
}

uint64_t CoreParse::StoredOffset(uint32_t i) const {
  const APEFrameEntry& e = info_->frames[i];
  return static_cast<uint64_t>(e.position + e.skip);
}

std::string FailureText(const CoreParse& parse, FileStream& file) {
  const APEStreamInfo& info = parse.info();
  const ParseReport& r = parse.report();
  const std::string size = std::to_string(file.size());
  const std::string at = std::to_string(r.offset);
  switch (r.failure) {
    case ParseFailure::kNone:
      return "the stream was rejected";
    case ParseFailure::kNoHandle:
      return "the stream has no handle";
    case ParseFailure::kSeekTableEndsEarly:
      return "the file ends inside the seek table: it holds " + size + " bytes, the entry at byte " + at +
             " needs more";
    case ParseFailure::kHeaderEndsEarly:
      if (r.offset < 4) return "the file is too short for the 'MAC ' signature (" + size + " bytes)";
      if (r.offset < 6) return "the file ends before the version (" + size + " bytes)";
      return "the file ends inside the header: it holds " + size + " bytes, the read at byte " + at + " needs more";
    case ParseFailure::kBadSignature: {
      std::string text = "no 'MAC ' signature at offset 0";
      char head[3] = {};
      if (file.ReadAt(0, head, 3) == 3 && std::memcmp(head, "ID3", 3) == 0) text += " (an ID3v2 tag stands there)";
      return text;
    }
    case ParseFailure::kBadVersion:
      return "version " + std::to_string(info.version) + " outside " + std::to_string(kMinVersion) + " to " +
             std::to_string(kMaxVersion);
    case ParseFailure::kTooManyFrames:
      return std::to_string(info.totalFrames) + " frames, more than the " + std::to_string(kMaxTotalFrames) +
             " a stream may hold";
    case ParseFailure::kSeekTableTooShort:
      return "the seek table holds " + std::to_string(SeekTableEntryCount(info)) + " entries for " +
             std::to_string(info.totalFrames) + " frames";
    case ParseFailure::kOffsetsDecrease: {
      const uint32_t i = r.frame;
      if (info.seekTable == nullptr || i == 0 || i >= SeekTableEntryCount(info)) {
        return "frame " + std::to_string(i) + " starts before the frame ahead of it";
      }
      const uint32_t previous = i == 1 ? info.firstFramePosition : info.seekTable[i - 1];
      return "frame " + std::to_string(i) + " starts at byte " + std::to_string(info.seekTable[i]) + ", before frame " +
             std::to_string(i - 1) + " at byte " + std::to_string(previous);
    }
    case ParseFailure::kFrameTooLarge:
      return "frame " + std::to_string(r.frame) + " would make a packet of more than " +
             std::to_string(kMaxPacketSize) + " bytes";
    case ParseFailure::kOutOfMemory:
      return "no memory for the tables of " + std::to_string(info.totalFrames) + " frames";
    case ParseFailure::kNoExtraDataBuffer:
      return "the host library gave no buffer for the codec extra data";
  }
  return "the stream was rejected";
}
