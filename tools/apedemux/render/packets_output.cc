/*
 * Writes the packets command's results as they come, in a form fixed at construction: with doc_
 * set it is JSON, otherwise text through table_. Head has to run before Row, Written and End,
 * because it saves the head they read and either opens the JSON array or creates the table that
 * Row fills. End closes the array and the document, or prints the totals line.
 */
#include "tools/apedemux/render/packets_output.h"

#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/render/json_numbers.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/packet_output.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/table_widths.h"

namespace {

std::vector<std::string> Header() {
  std::vector<std::string> header = {"packet"};
  for (const std::string& c : PacketColumns()) header.push_back(c);
  header.push_back("audio-s");
  return header;
}

}  // namespace

PacketsOutput::PacketsOutput(bool json) {
  if (json) doc_ = std::make_unique<JsonDocument>("packets");
}

// Defined here, where JsonDocument is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
PacketsOutput::~PacketsOutput() = default;

Outcome PacketsOutput::Fail(const std::string& file, const Failure& failure) {
  return FailTheFile(doc_.get(), file, failure);
}

void PacketsOutput::Head(const PacketsHead& head) {
  head_ = head;
  ReportWarnings(head_.file, head_.layout);
  const TableFigures& t = head_.table;
  if (doc_ != nullptr) {
    doc_->BeginFile();
    doc_->FileMember(head_.file);
    doc_->Member("frames", t.frames);
    doc_->Member("sampleRateHz", t.sampleRate);
    if (!head_.outDir.empty()) doc_->Member("out", head_.outDir);
    doc_->Member("warnings", WarningsJson(head_.layout));
    doc_->BeginArray("packets");
    // The file entry and its "packets" array stay open for Row; End closes them.
    return;
  }
  // Column 5 is crc32: packet is 0, then length, blocks, skip, timestamp, crc32, and audio-s is 6.
  table_.emplace(Header(), PacketsTableWidths(t), std::vector<size_t>{5});
  Emit(ShownName(head_.file) + ": " + Counted(t.frames, "frame", "frames") + "; audio-s at the stream's " +
       std::to_string(t.sampleRate) + " Hz\n");
  // With no frames there will be no rows, so the column names are left out too.
  if (t.frames > 0) table_->PrintHeader();
}

void PacketsOutput::Row(const PacketRow& r) const {
  const uint32_t rate = head_.table.sampleRate;
  if (doc_ != nullptr) {
    Json j;
    j["index"] = r.index;
    const Json packet = PacketJson(r.facts);
    // Copied member by member to keep the object flat; the ordered Json leaves them between
    // "index" and "audioStartSeconds".
    for (auto it = packet.begin(); it != packet.end(); ++it) j[it.key()] = it.value();
    j["audioStartSeconds"] = BlocksAsSecondsJson(r.firstBlock, rate);
    doc_->Element(j);
    return;
  }
  std::vector<std::string> cells = {std::to_string(r.index)};
  for (std::string& c : PacketCells(r.facts)) cells.push_back(std::move(c));
  cells.push_back(BlocksAsSeconds(r.firstBlock, rate));
  table_->PrintRow(cells);
}

// The last file forces the draw, so the final count shows even within 100 ms of the previous one.
// "packet 12 of 12" makes a line of 33 characters; fitted to 30 columns it loses "apedemux: ", the
// part with the lowest need.
void PacketsOutput::Written(ProgressLine& line, uint32_t written) const {
  const uint32_t frames = head_.table.frames;
  // On a narrow terminal the count stays.
  line.Draw({{"apedemux: ", 0}, {"writing ", 1}, {"packet " + std::to_string(written) + " of " + std::to_string(frames), 2}},
            written == frames);
}

void PacketsOutput::End(const PacketsEnd& e) const {
  const bool ok = !e.failure && !e.interrupted;
  if (doc_ != nullptr) {
    // The array has to be closed before the entry's remaining members can follow it.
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
                                Counted(head_.table.frames, "packet", "packets") + " written to " +
                                ShownName(head_.outDir));
  }
}
