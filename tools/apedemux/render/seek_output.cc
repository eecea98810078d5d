/*
 * Writes a finished seek result, either as one JSON document or as an aligned text table, then
 * reports each failure in both forms. The constructor picks the form by creating doc_ or leaving
 * it null. All rows are known on arrival, so the text form can size its columns from the cells.
 * Result finishes the document, so it is called once per object.
 */
#include "tools/apedemux/render/seek_output.h"

#include <vector>

#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/render/json_numbers.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/packet_output.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/table.h"

namespace {

void WriteJson(JsonDocument& doc, const SeekResult& r) {
  doc.BeginFile();
  doc.FileMember(r.file);
  doc.Member("sampleRateHz", r.sampleRate);
  doc.BeginArray("seeks");
  for (const SeekRow& row : r.rows) {
    Json j;
    j["target"] = row.target.text;
    j["targetTicks"] = row.target.ticks;
    // The frame and the packet are optional separately; firstBlock is read only when there is a
    // frame. Both branches are spelled as Json because a number and nullptr have no common type.
    j["frame"] = row.frame ? Json(*row.frame) : Json(nullptr);
    j["returnedTicks"] = row.returned;
    j["audioStartSeconds"] = row.frame ? BlocksAsSecondsJson(row.firstBlock, r.sampleRate) : Json(nullptr);
    j["packet"] = row.packet ? PacketJson(*row.packet) : Json(nullptr);
    doc.Element(j);
  }
  doc.EndArray();
  doc.Member("ok", r.failures.empty());
  // The document carries only the first failure; Result reports every one of them afterwards.
  if (!r.failures.empty()) doc.Member("error", FailureJson(r.failures.front()));
  doc.EndFile();
  doc.Finish(r.failures.empty());
}

void PrintText(const SeekResult& r) {
  std::vector<std::string> header = {"target", "ticks", "frame", "returned", "audio-s"};
  for (const std::string& c : PacketColumns()) header.push_back(c);
  Table table(header);
  table.LeftAlign(0);
  // Column 9 is crc32: five columns of this table's own, 0 to 4, then PacketColumns from 5 to 9.
  table.LeftAlign(9);
  for (const SeekRow& row : r.rows) {
    std::vector<std::string> cells = {row.target.text, std::to_string(row.target.ticks),
                                      row.frame ? std::to_string(*row.frame) : "-", std::to_string(row.returned),
                                      row.frame ? BlocksAsSeconds(row.firstBlock, r.sampleRate) : "-"};
    // A row without a packet still gets five "-" cells, which keeps it at ten like the header. The
    // vector is a temporary, so its strings can be moved out.
    for (std::string& c : row.packet ? PacketCells(*row.packet) : NoPacketCells()) cells.push_back(std::move(c));
    table.Add(cells);
  }
  Emit(ShownName(r.file) + ": audio-s at the stream's " + std::to_string(r.sampleRate) + " Hz\n");
  table.Print();
}

}  // namespace

// Each text lacks its subject, so that it can follow the target it refuses. The limit in seconds
// is 2^63 - 1 = 9223372036854775807 ticks with the point set seven digits from the right.
std::string SeekTargetErrorText(SeekTargetError error) {
  switch (error) {
    case SeekTargetError::kNone: break;  // no refusal to tell
    case SeekTargetError::kNotATime:
      return "is not a time: give seconds (12.5, .5, 90, 12.5s), minutes and seconds (1:30, 1:02:03.5) or "
             "100-nanosecond ticks (125000000t)";
    case SeekTargetError::kNotSixty: return "needs two digits from 00 to 59 after each colon (1:05, not 1:5 or 1:60)";
    case SeekTargetError::kTooManyDecimals: return "has more than 7 decimals: a tick is 0.0000001 s";
    case SeekTargetError::kOutOfRange: return "is out of range: a target fits 2^63 - 1 ticks (922337203685.4775807 s)";
  }
  // Reached for kNone, and for a value outside the enum.
  return "";
}

SeekOutput::SeekOutput(bool json) {
  if (json) doc_ = std::make_unique<JsonDocument>("seek");
}

SeekOutput::~SeekOutput() = default;

Outcome SeekOutput::Fail(const std::string& file, const Failure& failure) { return FailTheFile(doc_.get(), file, failure); }

void SeekOutput::Result(const SeekResult& r) {
  if (doc_ != nullptr) {
    WriteJson(*doc_, r);
  } else {
    PrintText(r);
  }
  for (const Failure& f : r.failures) ReportError(r.file, f);
}
