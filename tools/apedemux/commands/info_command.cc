// apedemux info: what the probe reports, the stream's facts and the file's
// layout.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "tools/apedemux/check/file_layout.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/info_output.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/result/info_result.h"

namespace {

std::optional<uint64_t> AudioBitRate(uint64_t fileBytes, const APEStreamInfo& s) {
  if (s.totalBlockCount == 0 || s.sampleRate == 0) return std::nullopt;
  return static_cast<uint64_t>(std::llround(static_cast<long double>(fileBytes) * 8 * s.sampleRate /
                                            static_cast<long double>(s.totalBlockCount)));
}

InfoStream InfoStreamOf(const APEStreamInfo& s) {
  InfoStream f;
  f.version = s.version;
  f.compressionLevel = s.compressionLevel;
  f.formatFlags = s.formatFlags;
  f.frames = s.totalFrames;
  f.blocksPerFrame = s.blocksPerFrame;
  f.finalFrameBlocks = s.finalFrameBlockCount;
  f.totalBlocks = s.totalBlockCount;
  f.sampleRate = s.sampleRate;
  f.firstFramePosition = s.firstFramePosition;
  f.frameDataBytes = RecordedFrameDataLength(s);
  if (f.frameDataBytes) {
    f.storedMd5.emplace();
    std::copy(std::begin(s.md5), std::end(s.md5), f.storedMd5->begin());
  }
  return f;
}

// What info finds in the file of |session| into |r|, reads that failed
// included.
void FindInfo(FileSession& session, InfoResult& r) {
  Failure failure;
  std::optional<ProbeFacts> probe = session.Probe(&failure);
  HostDemuxer* demuxer = probe ? session.Demuxer(&failure) : nullptr;
  if (demuxer == nullptr) {
    // What can still be shown: the tags, and the stream behind a tag in
    // front when that one parses.
    r.failure = failure;
    r.layout = session.Layout(nullptr, TagValues::kRead);
    return;
  }
  InfoFacts& facts = r.facts;
  facts.probe = *probe;
  facts.largestPacket = demuxer->MaxPacketSize();
  facts.extraData = demuxer->ExtraData();
  facts.fileBytes = session.file().size();
  const APEStreamInfo* info = InProcessStreamInfo(*demuxer);
  if (info == nullptr) {
    r.failure = CodedFailure(FailureCode::kLostStream);
    return;
  }
  facts.stream = InfoStreamOf(*info);
  facts.audioBitRate = AudioBitRate(facts.fileBytes, *info);
  r.layout = session.Layout(info, TagValues::kRead);
}

// What info computes for one file; nothing of it is shown yet. A read that
// failed is the file's failure, whatever the reads before it made of the
// file (no layout of them is shown).
InfoResult ComputeInfo(const std::string& file) {
  InfoResult r;
  r.file = file;
  FileSession session;
  Failure failure;
  if (!session.Open(file, &failure)) {
    r.failure = failure;
    return r;
  }
  FindInfo(session, r);
  if (const std::optional<ReadFault>& fault = session.file().fault()) {
    r.failure = ReadFailure(*fault);
    r.layout.reset();
  }
  return r;
}

}  // namespace

Outcome RunInfo(const std::vector<std::string>& files, const CommandOptions& options) {
  Outcome outcome = Outcome::kDone;
  InfoOutput output(options.json);
  for (const std::string& file : files) {
    if (OutputFailed()) break;
    const InfoResult result = ComputeInfo(file);
    if (result.failure) outcome = Outcome::kFailed;
    output.File(result);
  }
  output.End(outcome == Outcome::kDone);
  return outcome;
}
