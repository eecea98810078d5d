// apedemux packets: ReadPacket to the end, each packet's row printed as it
// comes; with --out, each packet's bytes as a file.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/check/file_layout.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/render/output.h"
#include "tools/apedemux/render/packet_output.h"
#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/new_file.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/process.h"
#include "tools/apedemux/platform/signals.h"
#include "tools/apedemux/platform/system_error.h"
#include "tools/apedemux/render/progress_line.h"
#include "tools/apedemux/check/session.h"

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
  // is empty, and locks it. Nothing when it is ready, else why not.
  std::optional<Failure> Open(const std::string& dir) {
    std::error_code ec;
    given_ = dir;
    dir_ = PathFromUtf8(dir);
    if (!std::filesystem::is_directory(dir_, ec)) {
      if (std::filesystem::exists(dir_, ec)) return Problem(FolderProblem::kFileInTheWay);
      // false without an error: another program made it just now, and the
      // lock below decides.
      std::filesystem::create_directory(dir_, ec);
      if (ec) return Problem(FolderProblem::kCannotCreate, ec.message());
    }
    if (std::optional<Failure> problem = Unused(false)) return problem;
    const std::filesystem::path lock = dir_ / kLockName;
    const std::string pid = std::to_string(ProcessId()) + "\n";
    const FileOutcome made = WriteNewFile(lock, reinterpret_cast<const uint8_t*>(pid.data()), pid.size());
    if (made.nameTaken) return Locked();
    if (!made.done) return Problem(FolderProblem::kCannotLock, SystemErrorText(made.error));
    lock_ = lock;
    // Another program may have put a file there before the lock was made.
    return Unused(true);
  }

  // Writes |bytes| as the packet file |name|: first under a temporary name
  // of this run's own, created exclusively, then renamed to |name| without
  // replacing anything, so that a file a run did not write is never
  // replaced, and an interrupted or failed run leaves no half-written file
  // under a packet's name nor a temporary one. Nothing when written, else
  // why not, naming the file it concerns.
  std::optional<Failure> Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path path = dir_ / PathFromUtf8(name);
    const std::filesystem::path partial = dir_ / PathFromUtf8(name + "." + std::to_string(ProcessId()) + ".part");
    const FileOutcome written = WriteNewFile(partial, bytes.data(), bytes.size());
    if (!written.done) {
      if (written.nameTaken) return FolderFailure(FolderProblem::kNotOurs, "", Utf8FromPath(partial));
      return FolderFailure(FolderProblem::kCannotWrite, "", Utf8FromPath(path), SystemErrorText(written.error));
    }
    const FileOutcome moved = MoveWithoutReplacing(partial, path);
    if (moved.done) return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (moved.nameTaken) return FolderFailure(FolderProblem::kNotOurs, "", Utf8FromPath(path));
    return FolderFailure(FolderProblem::kCannotName, "", Utf8FromPath(path), SystemErrorText(moved.error));
  }

 private:
  Failure Problem(FolderProblem problem, const std::string& reason = "") const {
    return FolderFailure(problem, given_, "", reason);
  }
  Failure Locked() const { return FolderFailure(FolderProblem::kLocked, given_, Utf8FromPath(dir_ / kLockName)); }

  // Nothing when the folder holds nothing (but this run's lock, once
  // |locked|); another run's lock is named before any other file.
  std::optional<Failure> Unused(bool locked) const {
    std::error_code ec;
    bool files = false;
    for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != kLockName) {
        files = true;
      } else if (!locked) {
        return Locked();
      }
    }
    if (ec) return Problem(FolderProblem::kCannotList, ec.message());
    if (files) return Problem(FolderProblem::kHoldsFiles);
    return std::nullopt;
  }

  std::string given_;  // the folder as given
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
  FileLayout layout;   // truncated when layout.truncatedBy is not 0
  // Known from the frame table before the first packet, for the text
  // table's widths: the largest packet (a packet is at most its frame's size
  // plus the prefix), the most blocks of a frame, the last frame's first
  // block.
  uint64_t largestPacket = 0;
  uint32_t mostBlocks = 0;
  uint64_t lastFirstBlock = 0;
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

PacketsHead HeadOf(const std::string& file, const std::string& outDir, const APEStreamInfo& s, FileLayout layout) {
  PacketsHead head{file, s.totalFrames, s.sampleRate, outDir, std::move(layout), 0, 0, 0};
  for (uint32_t i = 0; i < s.totalFrames; ++i) {
    head.largestPacket = std::max(head.largestPacket, static_cast<uint64_t>(s.frames[i].size) + kPacketPrefixSize);
    head.mostBlocks = std::max(head.mostBlocks, s.frames[i].blockCount);
  }
  if (s.totalFrames > 0) head.lastFirstBlock = FirstBlock(s, s.totalFrames - 1);
  return head;
}

class PacketsOutput {
 public:
  PacketsOutput(JsonDocument* doc, const PacketsHead& head)
      : doc_(doc), head_(head), table_(Header(), Widths(head), {5}) {}

  void Head() const {
    ReportWarnings(head_.file, head_.layout);
    if (doc_ != nullptr) {
      doc_->BeginFile();
      doc_->FileMember(head_.file);
      doc_->Member("frames", head_.frames);
      doc_->Member("sampleRateHz", head_.sampleRate);
      if (!head_.outDir.empty()) doc_->Member("out", head_.outDir);
      doc_->Member("warnings", WarningsJson(head_.layout));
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

  // The progress line once |written| packet files are written.
  void Written(ProgressLine& line, uint32_t written) const {
    line.Draw("apedemux: writing packet " + std::to_string(written) + " of " + std::to_string(head_.frames),
              written == head_.frames);
  }

  void End(const PacketsEnd& e) const {
    const bool ok = !e.failure && !e.interrupted;
    if (doc_ != nullptr) {
      doc_->EndArray();
      doc_->Member("count", e.delivered);
      doc_->Member("totalBytes", e.bytes);
      if (e.interrupted) doc_->Member("interrupted", true);
      doc_->Member("ok", ok);
      if (e.failure) doc_->Member("error", FailureJson(*e.failure));
      doc_->EndFile();
      doc_->Finish(ok);
    } else {
      Emit(Counted(e.delivered, "packet", "packets") + ", " + std::to_string(e.bytes) + " bytes" +
           (head_.outDir.empty() ? "" : ", written to " + ShownName(head_.outDir)) + "\n");
    }
    if (e.failure) ReportError(head_.file, *e.failure);
    if (e.interrupted) {
      // Every packet file named is whole: the one being written when the
      // interrupt came was either renamed or never was.
      ReportError(head_.file, "interrupted: " + std::to_string(e.delivered) + " of " +
                                  Counted(head_.frames, "packet", "packets") + " written to " +
                                  ShownName(head_.outDir));
    }
  }

 private:
  static std::vector<std::string> Header() {
    std::vector<std::string> header = {"packet"};
    for (const std::string& c : PacketColumns()) header.push_back(c);
    header.push_back("audio-s");
    return header;
  }

  // Every column's widest cell, known before the first packet.
  static std::vector<size_t> Widths(const PacketsHead& h) {
    std::vector<size_t> widths(7, 0);
    if (h.frames == 0) return widths;
    widths[0] = Digits(h.frames - 1);
    widths[1] = Digits(h.largestPacket);
    widths[2] = Digits(h.mostBlocks);
    widths[5] = 8;  // a CRC-32 in hex
    widths[6] = BlocksAsSeconds(h.lastFirstBlock, h.sampleRate).size();
    return widths;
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
    if (const std::optional<Failure> problem = folder.Open(outDir)) return FailTheFile(doc.get(), file, *problem);
  }
  const APEStreamInfo& s = *InProcessStreamInfo(*demuxer);
  const uint32_t expected = s.totalFrames;
  const PacketsHead head = HeadOf(file, outDir, s, session.Layout(&s));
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
      end.failure = folder.Write(PacketFileName(index, digits), packetBytes);
      if (end.failure) break;
      output.Written(progress, index + 1);
    }
    output.Row({index, *p, FirstBlock(s, index)});
    end.bytes += p->length;
    ++end.delivered;
  }
  progress.Erase();
  end.interrupted = Interrupted();
  if (!end.failure && !end.interrupted && end.delivered < expected && !OutputFailed()) {
    end.failure = ShortPacketFailure(s, session.file(), end.delivered);
  }
  output.End(end);
  if (end.interrupted) return InterruptedExit();
  return end.failure ? 1 : 0;
}
