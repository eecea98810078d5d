/*
 * Shows what was found out about each file, as text fields with a layout or as an entry in one
 * JSON document. File is called once per file and chooses between failure and success, then
 * between JSON and text; End closes the document after the last one. Failures and warnings go to
 * standard error in both modes. Optional facts become null in JSON and a dash with a reason in
 * text.
 */
#include "tools/apedemux/render/info_output.h"

#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/render/json_numbers.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/table.h"

namespace {

std::string ModuleDuration(double seconds) {
  // The note is part of the value because this figure differs from the audio's real length
  // whenever the stream's rate is not 46080 Hz.
  return ShortestDecimal(seconds) + " s (what a host is told: on the module's base of 46080 blocks per second)";
}

std::string AudioLength(const InfoStream& s) {
  // Without a rate, blocks cannot be turned into seconds, so the reason is shown in place of a
  // division by zero.
  if (s.sampleRate == 0) return "- (the sample rate is 0)";
  return BlocksAsSeconds(s.totalBlocks, s.sampleRate) + " s (" + std::to_string(s.totalBlocks) + " blocks at " +
         std::to_string(s.sampleRate) + " Hz)";
}

std::string AudioBitRateText(const InfoFacts& f, const InfoStream& s) {
  // The rate is computed before it gets here; when it is absent, there was no audio length to
  // divide by.
  if (!f.audioBitRate) return "- (no audio to measure the file's bits over)";
  return std::to_string(*f.audioBitRate) + " bit/s (" + std::to_string(f.fileBytes) + " bytes over " +
         BlocksAsSeconds(s.totalBlocks, s.sampleRate) + " s)";
}

// Dereferences the optional without a test, so callers must check storedMd5 first, as both do.
std::string StoredMd5Text(const InfoStream& s) { return HexBytes(s.storedMd5->data(), s.storedMd5->size(), ""); }

Json ProbeJson(const ProbeFacts& p) {
  Json probe;
  probe["formatCode"] = p.fourCC;
  probe["formatCodeText"] = FourCCText(p.fourCC);
  probe["name"] = p.name;
  probe["description"] = p.description;
  probe["moduleDurationSeconds"] = p.duration;
  probe["bitRateBitsPerSecond"] = p.bitRate;
  probe["sampleRateHz"] = p.sampleRate;
  probe["channels"] = p.channels;
  probe["bitsPerSample"] = p.bitsPerSample;
  return probe;
}

Json StreamJson(const InfoFacts& f) {
  const InfoStream& s = f.stream;
  Json stream;
  stream["version"] = s.version;
  stream["compressionLevel"] = s.compressionLevel;
  stream["formatFlags"] = s.formatFlags;
  stream["frames"] = s.frames;
  stream["blocksPerFrame"] = s.blocksPerFrame;
  stream["finalFrameBlocks"] = s.finalFrameBlocks;
  stream["totalBlocks"] = s.totalBlocks;
  stream["audioLengthSeconds"] = BlocksAsSecondsJson(s.totalBlocks, s.sampleRate);
  // The explicit Json on both sides gives the conditional one type, and keeps the key present with
  // null when the value is unknown.
  stream["audioBitRateBitsPerSecond"] = f.audioBitRate ? Json(*f.audioBitRate) : Json(nullptr);
  stream["firstFramePositionBytes"] = s.firstFramePosition;
  stream["frameDataBytes"] = s.frameDataBytes ? Json(*s.frameDataBytes) : Json(nullptr);
  stream["storedMd5"] = s.storedMd5 ? Json(StoredMd5Text(s)) : Json(nullptr);
  stream["largestPacketBytes"] = f.largestPacket;
  stream["codecExtraData"] = HexBytes(f.extraData, "");
  return stream;
}

// The calls fix the order of the members. WriteFailedFile writes the entry of a file that failed,
// which has "error" in place of the facts.
void WriteJson(JsonDocument& doc, const std::string& file, const InfoFacts& f, const FileLayout& layout) {
  doc.BeginFile();
  doc.FileMember(file);
  doc.Member("probe", ProbeJson(f.probe));
  doc.Member("stream", StreamJson(f));
  doc.Member("layout", LayoutJson(layout));
  doc.Member("warnings", WarningsJson(layout));
  doc.Member("ok", true);
  doc.EndFile();
}

void PrintFacts(const std::string& file, const InfoFacts& f, const FileLayout& layout) {
  const InfoStream& s = f.stream;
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
  fields.Add("frames", std::to_string(s.frames));
  fields.Add("blocks per frame", std::to_string(s.blocksPerFrame));
  fields.Add("final frame blocks", std::to_string(s.finalFrameBlocks));
  fields.Add("total blocks", std::to_string(s.totalBlocks));
  fields.Add("first frame position", std::to_string(s.firstFramePosition));
  // Shared by the two optional fields below, which are both absent for streams older than this
  // version.
  const std::string notRecorded = "- (not recorded before version 3980)";
  fields.Add("frame data length", s.frameDataBytes ? std::to_string(*s.frameDataBytes) : notRecorded);
  fields.Add("stored MD5", s.storedMd5 ? StoredMd5Text(s) : notRecorded);
  fields.Add("largest packet", std::to_string(f.largestPacket) + " bytes");
  fields.Add("codec extra data", HexBytes(f.extraData, " "));
  // The name is emitted before the collected fields are printed, so it stands above them as their
  // heading.
  Emit(ShownName(file) + '\n');
  fields.Print("  ");
  Emit("  layout\n");
  PrintLayout(layout, "    ");
  PrintTagValues(layout, "  ");
}

}  // namespace

InfoOutput::InfoOutput(bool json) {
  if (json) doc_ = std::make_unique<JsonDocument>("info");
}

// Placed where JsonDocument is a complete type, as the unique_ptr member requires.
InfoOutput::~InfoOutput() = default;

// A result without a failure must carry a layout, since it is dereferenced unchecked on that path.
// With a failure the layout is optional.
void InfoOutput::File(const InfoResult& r) {
  if (r.failure) {
    ReportError(r.file, *r.failure);
    if (doc_ != nullptr) {
      // A null layout makes WriteFailedFile leave out the "layout" member.
      WriteFailedFile(*doc_, r.file, *r.failure, r.layout ? LayoutJson(*r.layout) : Json(nullptr));
    } else if (r.layout && !r.layout->parts.empty()) {
      // Reached only when the failed file has at least one layout part. Otherwise the error line
      // is all that is shown, and first_ stays as it was, so no stray blank line follows.
      Text(r);
    }
    return;
  }
  ReportWarnings(r.file, *r.layout);
  if (doc_ != nullptr) {
    WriteJson(*doc_, r.file, r.facts, *r.layout);
  } else {
    Text(r);
  }
}

void InfoOutput::Text(const InfoResult& r) {
  // Puts a blank line between files but none before the first one shown.
  Emit(first_ ? "" : "\n");
  first_ = false;
  if (r.failure) {
    // What can still be shown of a file the module turned down.
    Emit(ShownName(r.file) + "\n  layout\n");
    // The layout is known to be present here, because File tests it before calling Text for a
    // failure.
    PrintLayout(*r.layout, "    ");
    PrintTagValues(*r.layout, "  ");
    return;
  }
  PrintFacts(r.file, r.facts, *r.layout);
}

void InfoOutput::End(bool ok) {
  // In text mode there is nothing to close.
  if (doc_ != nullptr) doc_->Finish(ok);
}
