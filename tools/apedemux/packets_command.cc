// apedemux packets: ReadPacket to the end, each packet's row printed as it
// comes; with --out, each packet's bytes as a file.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/file_layout.h"
#include "tools/apedemux/layout_output.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/packet_output.h"
#include "tools/apedemux/platform.h"
#include "tools/apedemux/progress_line.h"
#include "tools/apedemux/session.h"

namespace {

// The name of the lock a run holds in its packet folder.
constexpr const char* kLockName = "apedemux.lock";

// The folder a run writes its packet files into. The run holds it by a lock
// file made there exclusively (apedemux.lock, holding the run's process id),
// so that a second run into the same folder fails at once instead of mixing
// its packets with this one's; the lock is removed when the run ends, as it
// ends (done, failed, interrupted, its reader gone). Only a crash leaves it,
// and the next run into the folder then names it.
class PacketFolder {
 public:
  PacketFolder() = default;
  PacketFolder(const PacketFolder&) = delete;
  PacketFolder& operator=(const PacketFolder&) = delete;
  ~PacketFolder() {
    std::error_code ignored;
    if (!lock_.empty()) std::filesystem::remove(lock_, ignored);
  }

  // Makes |dir| (the folder itself, never its parents) or takes it when it
  // is empty, and locks it. Empty when it is ready, else why not.
  std::string Open(const std::string& dir) {
    std::error_code ec;
    dir_ = PathFromUtf8(dir);
    if (!std::filesystem::is_directory(dir_, ec)) {
      if (std::filesystem::exists(dir_, ec)) return "cannot create the folder: a file of that name is there";
      // false without an error: another program made it just now, and the
      // lock below decides.
      std::filesystem::create_directory(dir_, ec);
      if (ec) return "cannot create the folder: " + ec.message();
    }
    std::string problem = Unused(false);
    if (!problem.empty()) return problem;
    const std::filesystem::path lock = dir_ / kLockName;
    const std::string pid = std::to_string(ProcessId()) + "\n";
    const FileOutcome made = WriteNewFile(lock, reinterpret_cast<const uint8_t*>(pid.data()), pid.size());
    if (made.nameTaken) return LockedText();
    if (!made.done) return "cannot write in the folder: " + made.reason;
    lock_ = lock;
    // Another program may have put a file there before the lock was made.
    return Unused(true);
  }

  // Writes |bytes| as the packet file |name|: first under a temporary name
  // of this run's own, created exclusively, then renamed to |name| without
  // replacing anything, so that a file a run did not write is never
  // replaced, and an interrupted or failed run leaves no half-written file
  // under a packet's name nor a temporary one. Empty when written, else the
  // message, naming the file it concerns.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path path = dir_ / PathFromUtf8(name);
    const std::filesystem::path partial = dir_ / PathFromUtf8(name + "." + std::to_string(ProcessId()) + ".part");
    const FileOutcome written = WriteNewFile(partial, bytes.data(), bytes.size());
    if (!written.done) {
      if (written.nameTaken) return ShownName(Utf8FromPath(partial)) + ": " + kNotOurs;
      return ShownName(Utf8FromPath(path)) + ": cannot write: " + written.reason;
    }
    const FileOutcome moved = MoveWithoutReplacing(partial, path);
    if (moved.done) return "";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (moved.nameTaken) return ShownName(Utf8FromPath(path)) + ": " + kNotOurs;
    return ShownName(Utf8FromPath(path)) + ": cannot name the packet file: " + moved.reason;
  }

 private:
  static constexpr const char* kNotOurs = "a file that this run did not write is there; it is left as it is";

  std::string LockedText() const {
    return "another run is writing packets into the folder, or one ended without finishing (its lock " +
           ShownName(Utf8FromPath(dir_ / kLockName)) + " is there: remove it if no run is)";
  }

  // Empty when the folder holds nothing (but this run's lock, once
  // |locked|); another run's lock is named before any other file.
  std::string Unused(bool locked) const {
    std::error_code ec;
    bool files = false;
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != kLockName) {
        files = true;
      } else if (!locked) {
        return LockedText();
      }
    }
    if (ec) return "cannot read the folder: " + ec.message();
    return files ? "the folder already holds files; give a new or an empty one" : "";
  }

  std::filesystem::path dir_;
  std::filesystem::path lock_;  // empty until this run holds the folder
};

// "packet-07.bin" for packet 7 of 10: as many digits as the count needs.
std::string PacketFileName(uint32_t index, size_t digits) {
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  return "packet-" + number + ".bin";
}

// What packets shows, in three parts that come one after another: the head,
// known once the demuxer is open; one row a packet, each shown as it comes
// (the first row of a 10^7-frame table need not wait for the last); the end.
// Each part has its text and its JSON rendering, and neither computes.
struct PacketsHead {
  std::string file;
  uint32_t frames = 0;
  uint32_t sampleRate = 0;
  std::string outDir;  // empty: no packet files
  std::vector<std::string> warnings;
  std::vector<size_t> widths;  // of the text table's columns
};

struct PacketRow {
  uint32_t index = 0;
  PacketFacts facts;
  uint64_t firstBlock = 0;
};

struct PacketsEnd {
  uint32_t delivered = 0;
  uint64_t bytes = 0;
  bool interrupted = false;
  std::optional<Failure> failure;
};

class PacketsOutput {
 public:
  PacketsOutput(JsonDocument* doc, const PacketsHead& head) : doc_(doc), head_(head), table_(Header(), head.widths, {5}) {}

  void Head() const {
    if (doc_ != nullptr) {
      doc_->BeginFile();
      doc_->FileMember(head_.file);
      doc_->Member("frames", head_.frames);
      doc_->Member("sampleRateHz", head_.sampleRate);
      if (!head_.outDir.empty()) doc_->Member("out", head_.outDir);
      doc_->Member("warnings", head_.warnings);
      doc_->BeginArray("packets");
      return;
    }
    Emit(ShownName(head_.file) + ": " + Counted(head_.frames, "frame", "frames") + "; audio-s at the stream's " +
         std::to_string(head_.sampleRate) + " Hz\n");
    if (head_.frames > 0) table_.PrintHeader();
  }

  void Row(const PacketRow& r) const {
    if (doc_ != nullptr) {
      Json j;
      j["index"] = r.index;
      const Json packet = PacketJson(r.facts);
      for (auto it = packet.begin(); it != packet.end(); ++it) j[it.key()] = it.value();
      j["audioStartSeconds"] = BlocksAsSecondsJson(r.firstBlock, head_.sampleRate);
      doc_->Element(j);
      return;
    }
    std::vector<std::string> cells = {std::to_string(r.index)};
    for (std::string& c : PacketCells(r.facts)) cells.push_back(std::move(c));
    cells.push_back(BlocksAsSeconds(r.firstBlock, head_.sampleRate));
    table_.PrintRow(cells);
  }

  void End(const PacketsEnd& e) const {
    const bool ok = !e.failure && !e.interrupted;
    if (doc_ != nullptr) {
      doc_->EndArray();
      doc_->Member("count", e.delivered);
      doc_->Member("totalBytes", e.bytes);
      if (e.interrupted) doc_->Member("interrupted", true);
      doc_->Member("ok", ok);
      if (e.failure) doc_->Member("error", e.failure->ToJson());
      doc_->EndFile();
      doc_->Finish(ok);
      return;
    }
    Emit(Counted(e.delivered, "packet", "packets") + ", " + std::to_string(e.bytes) + " bytes" +
         (head_.outDir.empty() ? "" : ", written to " + ShownName(head_.outDir)) + "\n");
  }

 private:
  static std::vector<std::string> Header() {
    std::vector<std::string> header = {"packet"};
    for (const std::string& c : PacketColumns()) header.push_back(c);
    header.push_back("audio-s");
    return header;
  }

  JsonDocument* doc_;
  const PacketsHead& head_;
  const StreamedTable table_;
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
  PacketFolder folder;
  if (writing) {
    const std::string problem = folder.Open(outDir);
    if (!problem.empty()) {
      return FailTheFile(doc.get(), file, {"outDir", ShownName(outDir) + ": " + problem, std::nullopt});
    }
  }
  const APEStreamInfo& s = *InProcessStreamInfo(*demuxer);
  const uint32_t expected = s.totalFrames;
  const FileLayout layout = session.Layout(&s);
  PacketsHead head{file, expected, s.sampleRate, outDir, {}, std::vector<size_t>(7, 0)};
  if (layout.truncatedBy != 0) {
    head.warnings.push_back(TruncationText(layout));
    ReportWarning(file, TruncationText(layout));
  }
  // Every column's widest cell is known from the frame table before the
  // first packet: a packet is at most its frame's size plus the prefix.
  std::vector<size_t>& widths = head.widths;
  widths[0] = Digits(expected > 0 ? expected - 1 : 0);
  for (uint32_t i = 0; i < expected; ++i) {
    widths[1] = std::max(widths[1], Digits(static_cast<uint64_t>(s.frames[i].size) + kPacketPrefixSize));
    widths[2] = std::max(widths[2], Digits(s.frames[i].blockCount));
  }
  widths[5] = 8;  // a CRC-32 in hex
  widths[6] = expected > 0 ? BlocksAsSeconds(FirstBlock(s, expected - 1), s.sampleRate).size() : 0;
  const PacketsOutput output(doc.get(), head);
  output.Head();

  const size_t digits = Digits(expected);
  ProgressLine progress(writing && StandardErrorIsTerminal());
  if (writing) CatchInterrupt();
  PacketsEnd end;
  std::vector<uint8_t> packetBytes;
  while (!OutputFailed() && !Interrupted()) {
    const std::optional<PacketFacts> p = demuxer->Read(writing ? &packetBytes : nullptr);
    if (!p) break;
    const uint32_t index = end.delivered;
    if (writing) {
      const std::string problem = folder.Write(PacketFileName(index, digits), packetBytes);
      if (!problem.empty()) {
        end.failure = Failure{"outDir", problem, std::nullopt};
        break;
      }
      progress.Draw("apedemux: writing packet " + std::to_string(index + 1) + " of " + std::to_string(expected),
                    index + 1 == expected);
    }
    output.Row({index, *p, FirstBlock(s, index)});
    end.bytes += p->length;
    ++end.delivered;
  }
  progress.Erase();
  end.interrupted = Interrupted();
  if (!end.failure && !end.interrupted && end.delivered < expected && !OutputFailed()) {
    end.failure = ShortPacketFailure(s, session.file(), end.delivered, "packet " + std::to_string(end.delivered));
  }
  output.End(end);
  if (end.failure) ReportError(file, end.failure->message);
  if (end.interrupted) {
    // Every packet file named is whole: the one being written when the
    // interrupt came was either renamed or never was.
    ReportError(file, "interrupted: " + std::to_string(end.delivered) + " of " +
                          Counted(expected, "packet", "packets") + " written to " + ShownName(outDir));
    return InterruptedExit();
  }
  return end.failure ? 1 : 0;
}
