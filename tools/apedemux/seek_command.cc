// apedemux seek: for each target, the frame SeekToTime chose, the timestamp
// it returned and the first packet that follows.
#include <memory>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/packet_output.h"
#include "tools/apedemux/session.h"

// Each target is handled on its own: SeekTo, the chosen frame, then one Read. A target whose
// packet is missing is noted as a failure and the loop goes on, so later targets still get their
// rows. Returns 1 when the file did not open or a target failed, otherwise 0.
int RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options) {
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("seek");
  FileSession session;
  Failure failure;
  HostDemuxer* demuxer = session.OpenDemuxer(file, &failure);
  // No file object is open in the document yet: FailTheFile begins and ends its own.
  if (demuxer == nullptr) return FailTheFile(doc.get(), file, failure);
  // Held by reference, because the loop reads currentFrame from it after each seek.
  const APEStreamInfo& s = *demuxer->StreamInfo();
  std::vector<std::string> header = {"target", "ticks", "frame", "returned", "audio-s"};
  for (const std::string& c : PacketColumns()) header.push_back(c);
  Table table(header);
  table.LeftAlign(0);
  // Columns 0 to 4 are named above, so index 9 is the fifth of PacketColumns().
  table.LeftAlign(9);
  if (doc) {
    doc->BeginFile();
    doc->Member("file", file);
    doc->Member("sampleRateHz", s.sampleRate);
    doc->BeginArray("seeks");
  }
  std::vector<Failure> failures;
  for (const SeekTarget& target : targets) {
    const int64_t returned = demuxer->SeekTo(target.ticks);
    // The frame the demuxer delivers next is the one SeekToTime chose; a
    // stream without frames has none to choose.
    std::optional<uint32_t> frame;
    if (s.totalFrames > 0) frame = s.currentFrame;
    const std::optional<PacketFacts> packet = demuxer->Read();
    // A stream without frames has no packet to give, so only a chosen frame without one counts as
    // a failure.
    if (!packet && frame) {
      failures.push_back(ShortPacketFailure(s, session.stream().size(), *frame,
                                            "the packet after seeking to " + target.text));
    }
    // The 0 is never shown: both outputs test |frame| first and give null or a dash.
    const uint64_t firstBlock = frame ? FirstBlock(s, *frame) : 0;
    if (doc) {
      Json j;
      j["target"] = target.text;
      j["targetTicks"] = target.ticks;
      j["frame"] = frame ? Json(*frame) : Json(nullptr);
      j["returnedTicks"] = returned;
      j["audioStartSeconds"] = frame ? BlocksAsSecondsJson(firstBlock, s.sampleRate) : Json(nullptr);
      j["packet"] = packet ? PacketJson(*packet) : Json(nullptr);
      doc->Element(j);
    } else {
      std::vector<std::string> row = {target.text, std::to_string(target.ticks), frame ? std::to_string(*frame) : "-",
                                      std::to_string(returned),
                                      frame ? BlocksAsSeconds(firstBlock, s.sampleRate) : "-"};
      for (std::string& c : packet ? PacketCells(*packet) : NoPacketCells()) row.push_back(std::move(c));
      table.Add(row);
    }
  }
  if (doc) {
    doc->EndArray();
    doc->Member("ok", failures.empty());
    // The document carries the first failure alone; each one goes to standard error below.
    if (!failures.empty()) doc->Member("error", failures.front().ToJson());
    doc->EndFile();
    doc->Finish(failures.empty());
  } else {
    Emit(file + ": audio-s at the stream's " + std::to_string(s.sampleRate) + " Hz\n");
    table.Print();
  }
  for (const Failure& f : failures) ReportError(file, f.message);
  return failures.empty() ? 0 : 1;
}
