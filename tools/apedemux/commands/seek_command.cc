// apedemux seek: for each target, the frame SeekToTime chooses, the timestamp
// it returns and the first packet that follows. The frames are walked once
// as the seek table is read (WalkCoreStream), neither table held: the frame
// for a target follows from the blocks per frame, as SeekToTime chooses it
// (ChooseSeekFrameBy), and its packet from the frames the walk made around
// it, delivered as ReadPacket delivers it (DeliverFramePacket). A stream the
// core rejects goes to the module's demuxer, whose refusal says why.
#include <algorithm>

#include "ape/frame_entries.h"
#include "demux/demuxer.h"
#include "demux/seek_choice.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/seek_output.h"
#include "tools/apedemux/result/seek_result.h"

namespace {

// The packet of frame |index| of |s|, |e|, as ReadPacket delivers it right
// after a seek (its timestamp pending); nothing when the read came back
// short. The buffer is as large as the host's, which holds any frame, but
// never more than the stream holds besides the prefix.
std::optional<PacketFacts> PacketAfterSeek(StreamView& view, const APEStreamInfo& s, uint32_t index,
                                           const APEFrameEntry& e) {
  const uint64_t size = std::min<uint64_t>(uint64_t{e.size} + kPacketPrefixSize, view.size() + kPacketPrefixSize);
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
  DemuxPacket packet{};
  packet.buffer = buffer.data();
  if (DeliverFramePacket(view.AsHostStream(), s, e, index + 1 == s.totalFrames, &packet) == 0) return std::nullopt;
  packet.timestampA = e.timestamp;
  packet.timestampB = e.timestamp;
  return PacketFactsOf(packet, buffer);
}

// The seeks of a stream the core takes, its frames walked; nothing when
// the core rejects it.
std::optional<SeekResult> SeeksWalked(const std::string& file, FileSession& session,
                                      const std::vector<SeekTarget>& targets) {
  APEStreamInfo s{};  // a record of the command's own: the walk makes no tables
  ParseReport report;
  std::vector<uint32_t> chosen(targets.size(), 0);
  std::vector<uint32_t> wanted;  // the frames chosen, in order, each once
  std::vector<APEFrameEntry> entries;
  size_t next = 0;
  auto frame = [&](uint32_t i, const APEFrameEntry& e) {
    if (i == 0) {
      const int64_t duration = APEFrameDuration(s.blocksPerFrame);
      auto timestampOf = [duration](uint32_t k) { return APEFrameTimestamp(k, static_cast<uint64_t>(duration)); };
      for (size_t t = 0; t < targets.size(); ++t) {
        chosen[t] = ChooseSeekFrameBy(s.totalFrames, duration, targets[t].ticks, timestampOf);
      }
      wanted = chosen;
      std::sort(wanted.begin(), wanted.end());
      wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
      entries.resize(wanted.size());
    }
    if (next < wanted.size() && wanted[next] == i) entries[next++] = e;
    return true;
  };
  StreamView& view = session.whole();
  if (WalkCoreStream(view, ThreadReadBuffer(), &s, &report, frame) != 1) return std::nullopt;
  SeekResult result{file, s.sampleRate, {}, {}};
  for (size_t t = 0; t < targets.size(); ++t) {
    SeekRow row;
    row.target = targets[t];
    // A stream without frames has none to choose: nothing moves, and no
    // packet comes.
    if (s.totalFrames > 0) {
      const uint32_t index = chosen[t];
      const APEFrameEntry& e = entries[std::lower_bound(wanted.begin(), wanted.end(), index) - wanted.begin()];
      row.frame = index;
      row.returned = e.timestamp;
      row.packet = PacketAfterSeek(view, s, index, e);
      if (!row.packet) result.failures.push_back(ShortPacketFailure(e, session.file(), index, targets[t].text));
      row.firstBlock = FirstBlock(s, index);
    }
    result.rows.push_back(row);
  }
  return result;
}

}  // namespace

Outcome RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options) {
  SeekOutput output(options.json);
  FileSession session;
  Failure failure;
  if (!session.Open(file, &failure)) return output.Fail(file, failure);
  std::optional<SeekResult> result = SeeksWalked(file, session, targets);
  if (!result) {
    // The demuxer turns the stream down, as the core did; should it take it
    // all the same, its refusal is none, and the walk's is the reason.
    if (session.Demuxer(&failure) != nullptr) failure = session.Rejection(ModuleStep::kCreateDemuxer);
    return output.Fail(file, failure);
  }
  output.Result(*result);
  return result->failures.empty() ? Outcome::kDone : Outcome::kFailed;
}
