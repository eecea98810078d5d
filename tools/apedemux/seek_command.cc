// apedemux seek: for each target, the frame SeekToTime chose, the timestamp
// it returned and the first packet that follows.
#include <charconv>
#include <memory>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/packet_output.h"
#include "tools/apedemux/session.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

constexpr const char* kNotANumber =
    "is not a time: give seconds (12.5, 12.5s, -1) or 100-nanosecond ticks (125000000t)";
constexpr const char* kOutOfRange = "is out of range: a target fits 2^63 - 1 ticks (922337203685.4775807 s)";

}  // namespace

std::optional<SeekTarget> ParseSeekTarget(const std::string& text, std::string* why) {
  std::string s = text;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  if (!s.empty() && s.back() == 't') {
    s.pop_back();
    if (!AllDigits(s)) {
      *why = kNotANumber;
      return std::nullopt;
    }
    int64_t ticks = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), ticks);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
      *why = kOutOfRange;
      return std::nullopt;
    }
    return SeekTarget{text, negative ? -ticks : ticks};
  }
  if (!s.empty() && s.back() == 's') s.pop_back();
  const size_t dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (!AllDigits(whole) || (dot != std::string::npos && !AllDigits(fraction))) {
    *why = kNotANumber;
    return std::nullopt;
  }
  if (fraction.size() > 7) {
    *why = "has more than 7 decimals: a tick is 0.0000001 s";
    return std::nullopt;
  }
  fraction.append(7 - fraction.size(), '0');
  int64_t seconds = 0;
  int64_t part = 0;
  const auto r1 = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  const auto r2 = std::from_chars(fraction.data(), fraction.data() + fraction.size(), part);
  if (r1.ec != std::errc() || r2.ec != std::errc() || seconds > (INT64_MAX - part) / kTicksPerSecond) {
    *why = kOutOfRange;
    return std::nullopt;
  }
  const int64_t ticks = seconds * kTicksPerSecond + part;
  return SeekTarget{text, negative ? -ticks : ticks};
}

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
  const APEStreamInfo& s = *demuxer.StreamInfo();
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
      result.failures.push_back(ShortPacketFailure(s, session.file().size(), *row.frame,
                                                   "the packet after seeking to " + target.text));
    }
    row.firstBlock = row.frame ? FirstBlock(s, *row.frame) : 0;
    result.rows.push_back(row);
  }
  return result;
}

void WriteJson(JsonDocument& doc, const SeekResult& r) {
  doc.BeginFile();
  doc.Member("file", r.file);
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
  if (!r.failures.empty()) doc.Member("error", r.failures.front().ToJson());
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
  Emit(r.file + ": audio-s at the stream's " + std::to_string(r.sampleRate) + " Hz\n");
  table.Print();
}

}  // namespace

int RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options) {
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
  for (const Failure& f : result.failures) ReportError(file, f.message);
  return result.failures.empty() ? 0 : 1;
}
