/*
 * Runs the core's parser over a stream view and keeps the record and report it leaves, then
 * answers questions from them. Run hands back a CoreParse even when the parse failed, so that
 * RejectionOf can gather the numbers that explain the failure and ParseFailureOf can turn them
 * into a Failure.
 */
#include "tools/apedemux/hosting/core_parse.h"

#include <cstring>

std::unique_ptr<CoreParse> CoreParse::Run(StreamView& view) {
  APEStreamInfo* info = CreateAPEStreamInfo();
  if (info == nullptr) return nullptr;
  std::unique_ptr<CoreParse> parse(new CoreParse(info));
  parse->ok_ = ParseAPEStreamReporting(view.AsHostStream(), info, nullptr, &parse->report_) == 1;
  return parse;
}

CoreParse::~CoreParse() { DestroyAPEStreamInfo(info_); }

std::optional<uint64_t> RecordedFrameDataLength(const APEStreamInfo& info) {
  if (info.version < kFirstNewLayoutVersion) return std::nullopt;
  return APEFrameDataLength(info);
}

uint64_t DeclaredFirstFrame(const APEStreamInfo& info) {
  return uint64_t{info.descriptorLength} + info.headerLength + info.seekTableLength + info.headerDataLength;
}

uint64_t FirstBlock(const APEStreamInfo& info, uint32_t i) { return static_cast<uint64_t>(i) * info.blocksPerFrame; }

std::optional<uint64_t> Id3v2TagSize(FileStream& file) {
  uint8_t h[10];
  if (file.ReadAt(0, h, sizeof h) != sizeof h || std::memcmp(h, "ID3", 3) != 0) return std::nullopt;
  // The size bytes carry seven bits each, so a set top bit in one of them means this is no tag, as
  // does a version byte of 0xFF.
  if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return std::nullopt;
  // Size bytes 00 00 02 01 give 2 << 7 | 1 = 257, so without a footer the tag takes 267 bytes.
  const uint64_t body = static_cast<uint64_t>(h[6]) << 21 | static_cast<uint64_t>(h[7]) << 14 |
                        static_cast<uint64_t>(h[8]) << 7 | h[9];
  const uint64_t footer = (h[5] & 0x10) != 0 ? 10 : 0;
  return 10 + body + footer;
}

ParseRejection RejectionOf(const CoreParse& parse, const StreamView& view) {
  const APEStreamInfo& info = parse.info();
  ParseRejection r;
  r.report = parse.report();
  r.base = view.base();
  r.streamBytes = view.size();
  if (r.report.failure == ParseFailure::kBadSignature && view.base() == 0) r.id3v2InFront = Id3v2TagSize(view.file());
  r.version = static_cast<uint16_t>(info.version);
  r.frames = info.totalFrames;
  r.seekTableEntries = SeekTableEntryCount(info);
  const uint32_t i = r.report.frame;
  if (r.report.failure == ParseFailure::kOffsetsDecrease && info.seekTable != nullptr && i != 0 &&
      i < r.seekTableEntries) {
    // Frame i's offset is below the one before it. For i = 1 that earlier offset is
    // firstFramePosition, not entry 0 of the table.
    r.frameOffset = info.seekTable[i];
    r.previousOffset = i == 1 ? info.firstFramePosition : info.seekTable[i - 1];
  }
  return r;
}

Failure ParseFailureOf(const CoreParse& parse, const StreamView& view) {
  return RejectionFailure(RejectionOf(parse, view));
}
