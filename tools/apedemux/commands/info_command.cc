// apedemux info: what the probe reports, the stream's facts and the file's
// layout.
#include <cmath>
#include <memory>
#include <optional>

#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/check/file_layout.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/render/output.h"
#include "tools/apedemux/check/session.h"

namespace {

struct InfoFacts {
  ProbeFacts probe;
  // The stream's fields as the open demuxer holds them; its tables stay the
  // demuxer's (frames and seekTable are null here).
  APEStreamInfo stream{};
  uint32_t largestPacket = 0;
  std::vector<uint8_t> extraData;
  uint64_t fileBytes = 0;
  // The file's bits over the audio's own length, rounded; none without
  // blocks or a sample rate.
  std::optional<uint64_t> audioBitRate;
};

// One file's result: its facts, or why it failed and, for a stream the
// module turned down, what its layout still shows.
struct InfoResult {
  std::string file;
  std::optional<Failure> failure;
  InfoFacts facts;  // when no failure
  std::optional<FileLayout> layout;
};

std::optional<uint64_t> AudioBitRate(uint64_t fileBytes, const APEStreamInfo& s) {
  if (s.totalBlockCount == 0 || s.sampleRate == 0) return std::nullopt;
  return static_cast<uint64_t>(std::llround(static_cast<long double>(fileBytes) * 8 * s.sampleRate /
                                            static_cast<long double>(s.totalBlockCount)));
}

std::string ModuleDuration(double seconds) {
  return ShortestDecimal(seconds) + " s (what a host is told: on the module's base of 46080 blocks per second)";
}

APEStreamInfo FieldsOf(const APEStreamInfo& s) {
  APEStreamInfo fields = s;
  fields.frames = nullptr;
  fields.seekTable = nullptr;
  return fields;
}

// What info computes for one file; nothing of it is shown yet.
InfoResult ComputeInfo(const std::string& file) {
  InfoResult r;
  r.file = file;
  FileSession session;
  Failure failure;
  if (!session.Open(file, &failure)) {
    r.failure = failure;
    return r;
  }
  std::optional<ProbeFacts> probe = session.Probe(&failure);
  HostDemuxer* demuxer = probe ? session.Demuxer(&failure) : nullptr;
  if (demuxer == nullptr) {
    // What can still be shown: the tags, and the stream behind a tag in
    // front when that one parses.
    r.failure = failure;
    r.layout = session.Layout(nullptr, TagValues::kRead);
    return r;
  }
  InfoFacts& facts = r.facts;
  facts.probe = *probe;
  facts.largestPacket = demuxer->MaxPacketSize();
  facts.extraData = demuxer->ExtraData();
  facts.fileBytes = session.file().size();
  const APEStreamInfo* info = InProcessStreamInfo(*demuxer);
  if (info == nullptr) {
    r.failure = CodedFailure(FailureCode::kLostStream);
    return r;
  }
  facts.stream = FieldsOf(*info);
  facts.audioBitRate = AudioBitRate(facts.fileBytes, *info);
  r.layout = session.Layout(info, TagValues::kRead);
  if (const std::optional<ReadFault>& fault = session.file().fault()) {
    r.failure = ReadFailure(*fault);
    r.layout.reset();
  }
  return r;
}

std::string AudioLength(const APEStreamInfo& s) {
  if (s.sampleRate == 0) return "- (the sample rate is 0)";
  return BlocksAsSeconds(s.totalBlockCount, s.sampleRate) + " s (" + std::to_string(s.totalBlockCount) +
         " blocks at " + std::to_string(s.sampleRate) + " Hz)";
}

std::string AudioBitRateText(const InfoFacts& f, const APEStreamInfo& s) {
  if (!f.audioBitRate) return "- (no audio to measure the file's bits over)";
  return std::to_string(*f.audioBitRate) + " bit/s (" + std::to_string(f.fileBytes) + " bytes over " +
         BlocksAsSeconds(s.totalBlockCount, s.sampleRate) + " s)";
}

void WriteJson(JsonDocument& doc, const std::string& file, const InfoFacts& f, const FileLayout& layout) {
  const APEStreamInfo& s = f.stream;
  Json probe;
  probe["formatCode"] = f.probe.fourCC;
  probe["formatCodeText"] = FourCCText(f.probe.fourCC);
  probe["name"] = f.probe.name;
  probe["description"] = f.probe.description;
  probe["moduleDurationSeconds"] = f.probe.duration;
  probe["bitRateBitsPerSecond"] = f.probe.bitRate;
  probe["sampleRateHz"] = f.probe.sampleRate;
  probe["channels"] = f.probe.channels;
  probe["bitsPerSample"] = f.probe.bitsPerSample;
  Json stream;
  stream["version"] = s.version;
  stream["compressionLevel"] = s.compressionLevel;
  stream["formatFlags"] = s.formatFlags;
  stream["frames"] = s.totalFrames;
  stream["blocksPerFrame"] = s.blocksPerFrame;
  stream["finalFrameBlocks"] = s.finalFrameBlockCount;
  stream["totalBlocks"] = s.totalBlockCount;
  stream["audioLengthSeconds"] = BlocksAsSecondsJson(s.totalBlockCount, s.sampleRate);
  if (f.audioBitRate) {
    stream["audioBitRateBitsPerSecond"] = *f.audioBitRate;
  } else {
    stream["audioBitRateBitsPerSecond"] = nullptr;
  }
  stream["firstFramePositionBytes"] = s.firstFramePosition;
  if (auto length = RecordedFrameDataLength(s)) {
    stream["frameDataBytes"] = *length;
    stream["storedMd5"] = HexBytes(s.md5, sizeof s.md5, "");
  } else {
    stream["frameDataBytes"] = nullptr;
    stream["storedMd5"] = nullptr;
  }
  stream["largestPacketBytes"] = f.largestPacket;
  stream["codecExtraData"] = HexBytes(f.extraData, "");
  doc.BeginFile();
  doc.FileMember(file);
  doc.Member("probe", probe);
  doc.Member("stream", stream);
  doc.Member("layout", LayoutJson(layout));
  doc.Member("warnings", WarningsJson(layout));
  doc.Member("ok", true);
  doc.EndFile();
}

void PrintText(const std::string& file, const InfoFacts& f, const FileLayout& layout) {
  const APEStreamInfo& s = f.stream;
  Fields fields;
  // The audio's own figures first; then what the probe tells a host, whose
  // duration and bit rate are on the module's base, not the stream's rate.
  fields.Add("duration", AudioLength(s));
  fields.Add("bit rate", AudioBitRateText(f, s));
  fields.Add("host duration", ModuleDuration(f.probe.duration));
  fields.Add("host bit rate", std::to_string(f.probe.bitRate) + " bit/s (what a host is told, on the same base)");
  fields.Add("format code", Hex32(f.probe.fourCC) + " \"" + FourCCText(f.probe.fourCC) + "\"");
  fields.Add("name", f.probe.name);
  fields.Add("description", f.probe.description);
  fields.Add("sample rate", std::to_string(f.probe.sampleRate) + " Hz");
  fields.Add("channels", std::to_string(f.probe.channels));
  fields.Add("bits per sample", std::to_string(f.probe.bitsPerSample));
  fields.Add("version", std::to_string(s.version));
  fields.Add("compression level", std::to_string(s.compressionLevel));
  fields.Add("format flags", Hex16(s.formatFlags));
  fields.Add("frames", std::to_string(s.totalFrames));
  fields.Add("blocks per frame", std::to_string(s.blocksPerFrame));
  fields.Add("final frame blocks", std::to_string(s.finalFrameBlockCount));
  fields.Add("total blocks", std::to_string(s.totalBlockCount));
  fields.Add("first frame position", std::to_string(s.firstFramePosition));
  const auto length = RecordedFrameDataLength(s);
  fields.Add("frame data length", length ? std::to_string(*length) : "- (not recorded before version 3980)");
  fields.Add("stored MD5", length ? HexBytes(s.md5, sizeof s.md5, "") : "- (not recorded before version 3980)");
  fields.Add("largest packet", std::to_string(f.largestPacket) + " bytes");
  fields.Add("codec extra data", HexBytes(f.extraData, " "));
  Emit(ShownName(file) + '\n');
  fields.Print("  ");
  Emit("  layout\n");
  PrintLayout(layout, "    ");
  PrintTagValues(layout, "  ");
}

// One file's result: its lines on standard error, and its entry or its text
// on standard output. |first|: no file was shown in text before.
void Render(JsonDocument* doc, const InfoResult& r, bool* first) {
  if (r.failure) {
    ReportError(r.file, *r.failure);
    if (doc != nullptr) {
      WriteFailedFile(*doc, r.file, *r.failure, r.layout ? LayoutJson(*r.layout) : Json(nullptr));
    } else if (r.layout && !r.layout->parts.empty()) {
      Emit(*first ? "" : "\n");
      *first = false;
      Emit(ShownName(r.file) + "\n  layout\n");
      PrintLayout(*r.layout, "    ");
      PrintTagValues(*r.layout, "  ");
    }
    return;
  }
  ReportWarnings(r.file, *r.layout);
  if (doc != nullptr) {
    WriteJson(*doc, r.file, r.facts, *r.layout);
  } else {
    Emit(*first ? "" : "\n");
    *first = false;
    PrintText(r.file, r.facts, *r.layout);
  }
}

}  // namespace

Outcome RunInfo(const std::vector<std::string>& files, const CommandOptions& options) {
  Outcome outcome = Outcome::kDone;
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("info");
  bool first = true;
  for (const std::string& file : files) {
    if (OutputFailed()) break;
    const InfoResult result = ComputeInfo(file);
    if (result.failure) outcome = Outcome::kFailed;
    Render(doc.get(), result, &first);
  }
  if (doc) doc->Finish(outcome == Outcome::kDone);
  return outcome;
}
