// apedemux seek: for each target, the frame SeekToTime chose, the timestamp
// it returned and the first packet that follows.
#include <charconv>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/output.h"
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

// The frame whose packet came first after the seek. The frame table tells it
// by its timestamp when that is unique; otherwise the packets still to come
// do (the demuxer delivers the chosen frame, then every one after it).
std::optional<uint32_t> ChosenFrame(const CoreParse& parse, const PacketFacts& first, HostDemuxer& demuxer) {
  const APEStreamInfo& s = parse.info();
  std::optional<uint32_t> match;
  uint32_t matches = 0;
  for (uint32_t i = 0; i < s.totalFrames; ++i) {
    if (s.frames[i].timestamp == first.timestamp) {
      match = i;
      ++matches;
    }
  }
  if (matches == 1) return match;
  uint32_t after = 0;
  while (demuxer.Read()) ++after;
  if (after >= s.totalFrames) return std::nullopt;
  return s.totalFrames - 1 - after;
}

}  // namespace

std::optional<SeekTarget> ParseSeekTarget(const std::string& text) {
  std::string s = text;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.erase(0, 1);
  if (!s.empty() && s.back() == 't') {
    s.pop_back();
    if (!AllDigits(s)) return std::nullopt;
    int64_t ticks = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), ticks);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return SeekTarget{text, negative ? -ticks : ticks};
  }
  if (!s.empty() && s.back() == 's') s.pop_back();
  const size_t dot = s.find('.');
  const std::string whole = s.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (!AllDigits(whole) || (dot != std::string::npos && !AllDigits(fraction)) || fraction.size() > 7) {
    return std::nullopt;
  }
  fraction.append(7 - fraction.size(), '0');
  int64_t seconds = 0;
  int64_t part = 0;
  const auto r1 = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  const auto r2 = std::from_chars(fraction.data(), fraction.data() + fraction.size(), part);
  if (r1.ec != std::errc() || r2.ec != std::errc() || seconds > (INT64_MAX - part) / kTicksPerSecond) {
    return std::nullopt;
  }
  const int64_t ticks = seconds * kTicksPerSecond + part;
  return SeekTarget{text, negative ? -ticks : ticks};
}

int RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options) {
  FileSession session;
  std::string error;
  HostDemuxer* demuxer = session.Open(file, &error) ? session.Demuxer(&error) : nullptr;
  CoreParse* parse = demuxer != nullptr ? session.parse() : nullptr;
  if (demuxer != nullptr && (parse == nullptr || !parse->ok())) {
    error = session.Rejection("the core's parse");
    demuxer = nullptr;
  }
  if (demuxer == nullptr) {
    ReportError(file, error);
    return 1;
  }
  Json seeks = Json::array();
  Table table({"target", "ticks", "frame", "returned", "length", "blocks", "skip", "timestamp", "crc32"});
  table.LeftAlign(0);
  table.LeftAlign(8);
  for (const SeekTarget& target : targets) {
    const int64_t returned = demuxer->SeekTo(target.ticks);
    const std::optional<PacketFacts> packet = demuxer->Read();
    std::optional<uint32_t> frame;
    if (packet) frame = ChosenFrame(*parse, *packet, *demuxer);
    if (options.json) {
      Json j;
      j["target"] = target.text;
      j["targetTicks"] = target.ticks;
      if (frame) {
        j["frame"] = *frame;
      } else {
        j["frame"] = nullptr;
      }
      j["timestamp"] = returned;
      if (packet) {
        Json p;
        p["length"] = packet->length;
        p["blockCount"] = packet->blockCount;
        p["skip"] = packet->skip;
        if (packet->timestamp == -1) {
          p["timestamp"] = nullptr;
        } else {
          p["timestamp"] = packet->timestamp;
        }
        p["crc32"] = Crc32Text(packet->crc32);
        j["packet"] = p;
      } else {
        j["packet"] = nullptr;
      }
      seeks.push_back(j);
    } else if (packet) {
      table.Add({target.text, std::to_string(target.ticks), frame ? std::to_string(*frame) : "-",
                 std::to_string(returned), std::to_string(packet->length), std::to_string(packet->blockCount),
                 std::to_string(packet->skip), packet->timestamp == -1 ? "-" : std::to_string(packet->timestamp),
                 Crc32Text(packet->crc32)});
    } else {
      table.Add({target.text, std::to_string(target.ticks), "-", std::to_string(returned), "-", "-", "-", "-", "-"});
    }
  }
  if (options.json) {
    Json doc;
    doc["command"] = "seek";
    doc["file"] = file;
    doc["seeks"] = seeks;
    PrintJson(doc);
  } else {
    std::cout << file << '\n';
    table.Print(std::cout);
  }
  return 0;
}
