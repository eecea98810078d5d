// apedemux seek: for each target, the frame SeekToTime chose, the timestamp
// it returned and the first packet that follows.
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/seek_output.h"
#include "tools/apedemux/result/seek_result.h"

namespace {

SeekResult ComputeSeeks(const std::string& file, FileSession& session, HostDemuxer& demuxer,
                        const std::vector<SeekTarget>& targets) {
  const APEStreamInfo& s = *InProcessStreamInfo(demuxer);
  SeekResult result{file, s.sampleRate, {}, {}};
  for (const SeekTarget& target : targets) {
    SeekRow row;
    row.target = target;
    row.returned = demuxer.SeekTo(target.ticks);
    // The frame the demuxer delivers next is the one SeekToTime chose; a
    // stream without frames has none to choose.
    if (s.totalFrames > 0) row.frame = s.currentFrame;
    row.packet = demuxer.Read();
    if (!row.packet && row.frame) {
      result.failures.push_back(ShortPacketFailure(s, session.file(), *row.frame, target.text));
    }
    row.firstBlock = row.frame ? FirstBlock(s, *row.frame) : 0;
    result.rows.push_back(row);
  }
  return result;
}

}  // namespace

Outcome RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options) {
  SeekOutput output(options.json);
  FileSession session;
  Failure failure;
  HostDemuxer* demuxer = session.OpenDemuxer(file, &failure);
  if (demuxer == nullptr) return output.Fail(file, failure);
  const SeekResult result = ComputeSeeks(file, session, *demuxer, targets);
  output.Result(result);
  return result.failures.empty() ? Outcome::kDone : Outcome::kFailed;
}
