// apedemux packets: ReadPacket to the end, each packet's row printed as it
// comes; with --out, each packet's bytes as a file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/file_layout.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/packet_output.h"
#include "tools/apedemux/platform.h"
#include "tools/apedemux/session.h"

namespace {

// Makes |dir| for the packet files: the folder itself but not its parents,
// or an empty folder that is already there. Empty when it is ready.
std::string PrepareOutDir(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path path = PathFromUtf8(dir);
  if (std::filesystem::is_directory(path, ec)) {
    if (std::filesystem::is_empty(path, ec)) return "";
    if (ec) return "cannot read the folder: " + ec.message();
    return "the folder already holds files; give a new or an empty one";
  }
  if (std::filesystem::exists(path, ec)) return "cannot create the folder: a file of that name is there";
  if (!std::filesystem::create_directory(path, ec)) return "cannot create the folder: " + ec.message();
  return "";
}

// "packet-07.bin" for packet 7 of 10: as many digits as the count needs.
std::string PacketFileName(uint32_t index, size_t digits) {
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  return "packet-" + number + ".bin";
}

// The progress line on a terminal, redrawn at most ten times a second and
// once more at the last packet.
class Progress {
 public:
  Progress(bool shown, uint32_t total) : shown_(shown), total_(total) {}
  void Update(uint32_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    std::fprintf(stderr, "\rapedemux: writing packet %u of %u", static_cast<unsigned>(done),
                 static_cast<unsigned>(total_));
    std::fflush(stderr);
  }
  void End() {
    if (shown_ && drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  uint32_t total_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int RunPackets(const std::string& file, const std::string& outDir, const CommandOptions& options) {
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("packets");
  FileSession session;
  Failure failure;
  HostDemuxer* demuxer = session.OpenDemuxer(file, &failure);
  if (demuxer == nullptr) return FailTheFile(doc.get(), file, failure);
  const bool writing = !outDir.empty();
  if (writing) {
    const std::string problem = PrepareOutDir(outDir);
    if (!problem.empty()) {
      return FailTheFile(doc.get(), file, {"outDir", outDir + ": " + problem, std::nullopt});
    }
  }
  const APEStreamInfo& s = *demuxer->StreamInfo();
  const uint32_t expected = s.totalFrames;
  const FileLayout layout = session.Layout(&s);
  if (layout.truncatedBy != 0) ReportWarning(file, TruncationText(layout));

  // Every column's widest cell is known from the frame table before the
  // first packet: a packet is at most its frame's size plus the prefix.
  std::vector<size_t> widths(7, 0);
  widths[0] = Digits(expected > 0 ? expected - 1 : 0);
  for (uint32_t i = 0; i < expected; ++i) {
    widths[1] = std::max(widths[1], Digits(static_cast<uint64_t>(s.frames[i].size) + kPacketPrefixSize));
    widths[2] = std::max(widths[2], Digits(s.frames[i].blockCount));
  }
  widths[5] = 8;  // a CRC-32 in hex
  widths[6] = expected > 0 ? BlocksAsSeconds(FirstBlock(s, expected - 1), s.sampleRate).size() : 0;
  std::vector<std::string> header = {"packet"};
  for (const std::string& c : PacketColumns()) header.push_back(c);
  header.push_back("audio-s");
  const StreamedTable table(header, widths, {5});

  if (doc) {
    doc->BeginFile();
    doc->Member("file", file);
    doc->Member("frames", expected);
    doc->Member("sampleRateHz", s.sampleRate);
    if (writing) doc->Member("out", outDir);
    Json warnings = Json::array();
    if (layout.truncatedBy != 0) warnings.push_back(TruncationText(layout));
    doc->Member("warnings", warnings);
    doc->BeginArray("packets");
  } else {
    Emit(file + ": " + Counted(expected, "frame", "frames") + "; audio-s at the stream's " +
         std::to_string(s.sampleRate) + " Hz\n");
    if (expected > 0) table.PrintHeader();
  }

  const size_t digits = Digits(expected);
  Progress progress(writing && StandardErrorIsTerminal(), expected);
  uint32_t index = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> packetBytes;
  std::optional<Failure> failed;
  while (!OutputFailed()) {
    const std::optional<PacketFacts> p = demuxer->Read(writing ? &packetBytes : nullptr);
    if (!p) break;
    if (writing) {
      const std::filesystem::path path = PathFromUtf8(outDir) / PacketFileName(index, digits);
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(packetBytes.data()), static_cast<std::streamsize>(packetBytes.size()));
      out.close();
      if (!out) {
        failed = Failure{"outDir", Utf8FromPath(path) + ": cannot write the packet", std::nullopt};
        break;
      }
      progress.Update(index + 1);
    }
    if (doc) {
      Json j;
      j["index"] = index;
      const Json packet = PacketJson(*p);
      for (auto it = packet.begin(); it != packet.end(); ++it) j[it.key()] = it.value();
      j["audioStartSeconds"] = BlocksAsSecondsJson(FirstBlock(s, index), s.sampleRate);
      doc->Element(j);
    } else {
      std::vector<std::string> row = {std::to_string(index)};
      for (std::string& c : PacketCells(*p)) row.push_back(std::move(c));
      row.push_back(BlocksAsSeconds(FirstBlock(s, index), s.sampleRate));
      table.PrintRow(row);
    }
    bytes += p->length;
    ++index;
  }
  progress.End();
  if (!failed && index < expected && !OutputFailed()) {
    failed = ShortPacketFailure(s, session.stream().size(), index, "packet " + std::to_string(index));
  }
  if (doc) {
    doc->EndArray();
    doc->Member("count", index);
    doc->Member("totalBytes", bytes);
    doc->Member("ok", !failed);
    if (failed) doc->Member("error", failed->ToJson());
    doc->EndFile();
    doc->Finish(!failed);
  } else {
    Emit(Counted(index, "packet", "packets") + ", " + std::to_string(bytes) + " bytes" +
         (writing ? ", written to " + outDir : "") + "\n");
  }
  if (failed) ReportError(file, failed->message);
  return failed ? 1 : 0;
}
