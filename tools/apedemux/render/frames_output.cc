/*
 * Streams one file's frame table, either as aligned text or as elements of a JSON array. The JSON
 * document exists only in JSON mode, so its pointer selects the branch in each method. Head must
 * come first: it stores the sample rate that Row uses and opens the text table or the array; End
 * then closes the JSON. Fail is the alternative to this sequence.
 */
#include "tools/apedemux/render/frames_output.h"

#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/render/json_numbers.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/table_widths.h"

FramesOutput::FramesOutput(bool json) {
  if (json) doc_ = std::make_unique<JsonDocument>("frames");
}

// Defined here because the header only declares JsonDocument, and unique_ptr needs the full type
// to delete it.
FramesOutput::~FramesOutput() = default;

Outcome FramesOutput::Fail(const std::string& file, const Failure& failure) {
  return FailTheFile(doc_.get(), file, failure);
}

void FramesOutput::Head(const FramesHead& head) {
  head_ = head;
  ReportWarnings(head_.file, head_.layout);
  const TableFigures& t = head_.table;
  if (doc_ != nullptr) {
    doc_->BeginFile();
    doc_->FileMember(head_.file);
    doc_->Member("sampleRateHz", t.sampleRate);
    doc_->Member("frames", t.frames);
    doc_->Member("warnings", WarningsJson(head_.layout));
    // Opening the array sends out the entry held so far, so from here on it can no longer be
    // dropped.
    doc_->BeginArray("table");
    return;
  }
  // Rows are printed as they come, so the column widths have to be worked out from the table's
  // figures beforehand.
  table_.emplace(std::vector<std::string>{"frame", "position", "size", "skip", "blocks", "timestamp", "module-s",
                                          "audio-s"},
                 FramesTableWidths(t));
  Emit(ShownName(head_.file) + ": " + Counted(t.frames, "frame", "frames") +
       "; timestamp in 100-ns ticks and module-s on the module's 46080 blocks per second, audio-s at the stream's " +
       std::to_string(t.sampleRate) + " Hz\n");
  if (t.frames > 0) table_->PrintHeader();
}

void FramesOutput::Row(const FrameRow& r) const {
  // The two clocks differ unless the rate is 46080 Hz: at 44100 Hz, block 46080 is 1 s on the
  // module's base but about 1.045 s of audio.
  const uint32_t rate = head_.table.sampleRate;
  if (doc_ != nullptr) {
    Json f;
    f["index"] = r.index;
    f["positionBytes"] = r.entry.position;
    f["sizeBytes"] = r.entry.size;
    f["skipBytes"] = r.entry.skip;
    f["blockCount"] = r.entry.blockCount;
    f["firstBlock"] = r.firstBlock;
    f["timestampTicks"] = r.entry.timestamp;
    f["audioStartSeconds"] = BlocksAsSecondsJson(r.firstBlock, rate);
    doc_->Element(f);
    return;
  }
  const APEFrameEntry& e = r.entry;
  table_->PrintRow({std::to_string(r.index), std::to_string(e.position), std::to_string(e.size),
                    std::to_string(e.skip), std::to_string(e.blockCount), std::to_string(e.timestamp),
                    TicksAsSeconds(e.timestamp), BlocksAsSeconds(r.firstBlock, rate)});
}

void FramesOutput::End() const {
  if (doc_ == nullptr) return;
  doc_->EndArray();
  doc_->Member("ok", true);
  doc_->EndFile();
  doc_->Finish(true);
}
