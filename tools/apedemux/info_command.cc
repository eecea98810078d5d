// apedemux info: what the probe reports, and the stream's facts.
#include "tools/apedemux/commands.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/session.h"

namespace {

// The facts that came through the module's registrations. The core's own facts stay in the session
// and travel beside this struct as a CoreParse, so a printer needs both.
struct InfoFacts {
  ProbeFacts probe;
  uint32_t largestPacket = 0;
  std::vector<uint8_t> extraData;
};

// Everything a host learns through the registrations, then the core's facts;
// false with |error| when the module rejects the file.
bool Gather(FileSession& session, InfoFacts* facts, std::string* error) {
  // Nothing here writes |error| for the first two steps: Probe and Demuxer get the pointer and are
  // relied on to fill it before they return nothing.
  std::optional<ProbeFacts> probe = session.Probe(error);
  if (!probe) return false;
  facts->probe = *probe;
  HostDemuxer* demuxer = session.Demuxer(error);
  if (demuxer == nullptr) return false;
  facts->largestPacket = demuxer->MaxPacketSize();
  facts->extraData = demuxer->ExtraData();
  // This check comes after both of the module's steps, so a rejection by the probe or the demuxer
  // is the one reported. It also gives RunInfo the right to dereference session.parse() once
  // Gather has returned true.
  if (session.parse() == nullptr || !session.parse()->ok()) {
    *error = session.Rejection("the core's parse");
    return false;
  }
  return true;
}

// Adds two objects, "probe" and "stream", to an entry that already carries the file's name. The
// stream object mixes sources: largestPacket and codecExtraData come from the demuxer, the rest
// from the core's parse.
void AddJson(const InfoFacts& f, const CoreParse& parse, Json* out) {
  const APEStreamInfo& s = parse.info();
  Json probe;
  probe["formatCode"] = f.probe.fourCC;
  probe["formatCodeText"] = FourCCText(f.probe.fourCC);
  probe["name"] = f.probe.name;
  probe["description"] = f.probe.description;
  probe["durationSeconds"] = f.probe.duration;
  probe["bitRate"] = f.probe.bitRate;
  probe["sampleRate"] = f.probe.sampleRate;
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
  stream["firstFramePosition"] = s.firstFramePosition;
  if (auto length = parse.FrameDataLength()) {
    stream["frameDataLength"] = *length;
  } else {
    // An unknown length is written as null rather than left out, so the key is there for a file of
    // any version.
    stream["frameDataLength"] = nullptr;
  }
  stream["largestPacket"] = f.largestPacket;
  stream["codecExtraData"] = HexBytes(f.extraData, "");
  (*out)["probe"] = probe;
  (*out)["stream"] = stream;
}

void PrintText(const std::string& file, const InfoFacts& f, const CoreParse& parse) {
  const APEStreamInfo& s = parse.info();
  Fields fields;
  fields.Add("format code", Hex32(f.probe.fourCC) + " \"" + FourCCText(f.probe.fourCC) + "\"");
  fields.Add("name", f.probe.name);
  fields.Add("description", f.probe.description);
  fields.Add("duration", ShortestDecimal(f.probe.duration) + " s");
  fields.Add("bit rate", std::to_string(f.probe.bitRate) + " bit/s");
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
  const auto length = parse.FrameDataLength();
  fields.Add("frame data length", length ? std::to_string(*length) : "- (not recorded before version 3980)");
  fields.Add("largest packet", std::to_string(f.largestPacket) + " bytes");
  fields.Add("codec extra data", HexBytes(f.extraData, " "));
  std::cout << file << '\n';
  fields.Print(std::cout, "  ");
}

}  // namespace

int RunInfo(const std::vector<std::string>& files, const CommandOptions& options) {
  int status = 0;
  Json docFiles = Json::array();
  bool first = true;
  for (const std::string& file : files) {
    // Session, facts and error are made anew for each file, so nothing of one file reaches the
    // next and the session ends with its turn of the loop.
    FileSession session;
    InfoFacts facts;
    std::string error;
    // Gather runs only when Open succeeded, so |error| comes from the first step that failed.
    const bool ok = session.Open(file, &error) && Gather(session, &facts, &error);
    Json entry;
    entry["file"] = file;
    // A failed file sets the exit status for the whole run but does not stop the loop. Its error
    // is reported at once and also kept in its JSON entry.
    if (!ok) {
      status = 1;
      ReportError(file, error);
      entry["error"] = error;
    } else if (options.json) {
      AddJson(facts, *session.parse(), &entry);
    } else {
      // The blank line separates printed files. A failed file leaves |first| alone, so with a bad
      // file before a good one the output does not open with an empty line.
      if (!first) std::cout << '\n';
      first = false;
      PrintText(file, facts, *session.parse());
    }
    docFiles.push_back(entry);
  }
  // The JSON is printed once, after the last file, so that several files still make a single
  // document.
  if (options.json) {
    Json doc;
    doc["command"] = "info";
    doc["files"] = docFiles;
    PrintJson(doc);
  }
  return status;
}
