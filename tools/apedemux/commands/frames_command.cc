// apedemux frames: the core's frame table, each row printed as it is made.
#include <algorithm>
#include <memory>

#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/output.h"
#include "tools/apedemux/check/session.h"

namespace {

// What frames shows: the head, known once the core has parsed the file, then
// one row a frame, made from the frame table as it is shown (a 10^7-frame
// table is never copied), each rendered as text or JSON by FramesOutput.
struct FramesHead {
  std::string file;
  uint32_t frames = 0;
  uint32_t sampleRate = 0;
  FileLayout layout;  // truncated when layout.truncatedBy is not 0
  // The largest figure of each column, for the text table's widths.
  uint64_t largestPosition = 0;
  uint32_t largestSize = 0;
  uint32_t mostBlocks = 0;
  int64_t lastTimestamp = 0;
  uint64_t lastFirstBlock = 0;
};

struct FrameRow {
  uint32_t index = 0;
  APEFrameEntry entry{};  // the frame table's entry, as the core made it
  uint64_t firstBlock = 0;
};

FramesHead HeadOf(const std::string& file, const APEStreamInfo& s, FileLayout layout) {
  FramesHead head;
  head.file = file;
  head.frames = s.totalFrames;
  head.sampleRate = s.sampleRate;
  head.layout = std::move(layout);
  for (uint32_t i = 0; i < s.totalFrames; ++i) {
    const APEFrameEntry& e = s.frames[i];
    head.largestPosition = std::max(head.largestPosition, static_cast<uint64_t>(e.position));
    head.largestSize = std::max(head.largestSize, e.size);
    head.mostBlocks = std::max(head.mostBlocks, e.blockCount);
  }
  if (s.totalFrames > 0) {
    head.lastTimestamp = s.frames[s.totalFrames - 1].timestamp;
    head.lastFirstBlock = FirstBlock(s, s.totalFrames - 1);
  }
  return head;
}

FrameRow RowOf(const APEStreamInfo& s, uint32_t i) {
  return {i, s.frames[i], FirstBlock(s, i)};
}

class FramesOutput {
 public:
  FramesOutput(JsonDocument* doc, const FramesHead& head)
      : doc_(doc),
        head_(head),
        table_({"frame", "position", "size", "skip", "blocks", "timestamp", "module-s", "audio-s"}, Widths(head)) {}

  void Head() const {
    ReportWarnings(head_.file, head_.layout);
    if (doc_ != nullptr) {
      doc_->BeginFile();
      doc_->FileMember(head_.file);
      doc_->Member("sampleRateHz", head_.sampleRate);
      doc_->Member("frames", head_.frames);
      doc_->Member("warnings", WarningsJson(head_.layout));
      doc_->BeginArray("table");
      return;
    }
    Emit(ShownName(head_.file) + ": " + Counted(head_.frames, "frame", "frames") +
         "; timestamp in 100-ns ticks and module-s on the module's 46080 blocks per second, audio-s at the stream's " +
         std::to_string(head_.sampleRate) + " Hz\n");
    if (head_.frames > 0) table_.PrintHeader();
  }

  void Row(const FrameRow& r) const {
    if (doc_ != nullptr) {
      Json f;
      f["index"] = r.index;
      f["positionBytes"] = r.entry.position;
      f["sizeBytes"] = r.entry.size;
      f["skipBytes"] = r.entry.skip;
      f["blockCount"] = r.entry.blockCount;
      f["firstBlock"] = r.firstBlock;
      f["timestampTicks"] = r.entry.timestamp;
      f["audioStartSeconds"] = BlocksAsSecondsJson(r.firstBlock, head_.sampleRate);
      doc_->Element(f);
      return;
    }
    const APEFrameEntry& e = r.entry;
    table_.PrintRow({std::to_string(r.index), std::to_string(e.position), std::to_string(e.size),
                     std::to_string(e.skip), std::to_string(e.blockCount), std::to_string(e.timestamp),
                     TicksAsSeconds(e.timestamp), BlocksAsSeconds(r.firstBlock, head_.sampleRate)});
  }

  void End() const {
    if (doc_ == nullptr) return;
    doc_->EndArray();
    doc_->Member("ok", true);
    doc_->EndFile();
    doc_->Finish(true);
  }

 private:
  // The widest cell of each column, from the table itself, so that every
  // row can be printed as soon as it is made.
  static std::vector<size_t> Widths(const FramesHead& h) {
    std::vector<size_t> widths(8, 0);
    widths[0] = Digits(h.frames > 0 ? h.frames - 1 : 0);
    if (h.frames == 0) return widths;
    widths[1] = Digits(h.largestPosition);
    widths[2] = Digits(h.largestSize);
    widths[4] = Digits(h.mostBlocks);
    widths[5] = Digits(static_cast<uint64_t>(h.lastTimestamp));
    widths[6] = Digits(static_cast<uint64_t>(h.lastTimestamp) / 10000000) + 8;  // at most seven decimals
    widths[7] = BlocksAsSeconds(h.lastFirstBlock, h.sampleRate).size();
    return widths;
  }

  JsonDocument* doc_;
  const FramesHead& head_;
  const StreamedTable table_;
};

}  // namespace

Outcome RunFrames(const std::string& file, const CommandOptions& options) {
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("frames");
  FileSession session;
  Failure failure;
  if (!session.Open(file, &failure)) return FailTheFile(doc.get(), file, failure);
  CoreParse* parse = session.parse();
  if (parse == nullptr || !parse->ok()) {
    return FailTheFile(doc.get(), file, session.Rejection(ModuleStep::kCoreParse));
  }
  const APEStreamInfo& s = parse->info();
  // A file that ends before the stream's declared end: the table is the
  // stream's all the same, as info and packets show it.
  FileLayout layout = session.Layout(&s);
  if (session.file().fault()) return FailTheFile(doc.get(), file, ReadFailure(*session.file().fault()));
  const FramesHead head = HeadOf(file, s, std::move(layout));
  const FramesOutput output(doc.get(), head);
  output.Head();
  for (uint32_t i = 0; i < head.frames && !OutputFailed(); ++i) output.Row(RowOf(s, i));
  output.End();
  return Outcome::kDone;
}
