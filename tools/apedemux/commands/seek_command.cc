// apedemux seek: for each target, the frame SeekToTime chose, the timestamp
// it returned and the first packet that follows.
#include <memory>

#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/output.h"
#include "tools/apedemux/render/packet_output.h"
#include "tools/apedemux/check/session.h"

namespace {

// One target's result: the frame chosen, the timestamp returned and the
// packet that follows (nothing when none came, or no frame was there).
struct SeekRow {
  SeekTarget target;
  std::optional<uint32_t> frame;
  int64_t returned = 0;
  uint64_t firstBlock = 0;
  std::optional<PacketFacts> packet;
};

struct SeekResult {
  std::string file;
  uint32_t sampleRate = 0;
  std::vector<SeekRow> rows;
  std::vector<Failure> failures;
};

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

void WriteJson(JsonDocument& doc, const SeekResult& r) {
  doc.BeginFile();
  doc.FileMember(r.file);
  doc.Member("sampleRateHz", r.sampleRate);
  doc.BeginArray("seeks");
  for (const SeekRow& row : r.rows) {
    Json j;
    j["target"] = row.target.text;
    j["targetTicks"] = row.target.ticks;
    j["frame"] = row.frame ? Json(*row.frame) : Json(nullptr);
    j["returnedTicks"] = row.returned;
    j["audioStartSeconds"] = row.frame ? BlocksAsSecondsJson(row.firstBlock, r.sampleRate) : Json(nullptr);
    j["packet"] = row.packet ? PacketJson(*row.packet) : Json(nullptr);
    doc.Element(j);
  }
  doc.EndArray();
  doc.Member("ok", r.failures.empty());
  if (!r.failures.empty()) doc.Member("error", FailureJson(r.failures.front()));
  doc.EndFile();
  doc.Finish(r.failures.empty());
}

void PrintText(const SeekResult& r) {
  std::vector<std::string> header = {"target", "ticks", "frame", "returned", "audio-s"};
  for (const std::string& c : PacketColumns()) header.push_back(c);
  Table table(header);
  table.LeftAlign(0);
  table.LeftAlign(9);
  for (const SeekRow& row : r.rows) {
    std::vector<std::string> cells = {row.target.text, std::to_string(row.target.ticks),
                                      row.frame ? std::to_string(*row.frame) : "-", std::to_string(row.returned),
                                      row.frame ? BlocksAsSeconds(row.firstBlock, r.sampleRate) : "-"};
    for (std::string& c : row.packet ? PacketCells(*row.packet) : NoPacketCells()) cells.push_back(std::move(c));
    table.Add(cells);
  }
  Emit(ShownName(r.file) + ": audio-s at the stream's " + std::to_string(r.sampleRate) + " Hz\n");
  table.Print();
}

}  // namespace

Outcome RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options) {
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("seek");
  FileSession session;
  Failure failure;
  HostDemuxer* demuxer = session.OpenDemuxer(file, &failure);
  if (demuxer == nullptr) return FailTheFile(doc.get(), file, failure);
  const SeekResult result = ComputeSeeks(file, session, *demuxer, targets);
  if (doc) {
    WriteJson(*doc, result);
  } else {
    PrintText(result);
  }
  for (const Failure& f : result.failures) ReportError(file, f);
  return result.failures.empty() ? Outcome::kDone : Outcome::kFailed;
}
