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

int RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options) {
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("seek");
  FileSession session;
  Failure failure;
  HostDemuxer* demuxer = session.OpenDemuxer(file, &failure);
  if (demuxer == nullptr) return FailTheFile(doc.get(), file, failure);
  const APEStreamInfo& s = *demuxer->StreamInfo();
  std::vector<std::string> header = {"target", "ticks", "frame", "returned", "audio-s"};
  for (const std::string& c : PacketColumns()) header.push_back(c);
  Table table(header);
  table.LeftAlign(0);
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
    if (!packet && frame) {
      failures.push_back(ShortPacketFailure(s, session.file().size(), *frame,
                                            "the packet after seeking to " + target.text));
    }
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
