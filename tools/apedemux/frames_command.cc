// apedemux frames: the core's frame table, each row printed as it is made.
#include <algorithm>
#include <memory>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/layout_output.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/session.h"

namespace {

// The two seconds columns disagree unless the stream runs at 46080 Hz: block 460800 is 10 s on the
// module's scale but 9.6 s at 48000 Hz.
std::string TimeBases(const APEStreamInfo& s) {
  return "module-s on the module's 46080 blocks per second, audio-s at the stream's " +
         std::to_string(s.sampleRate) + " Hz";
}

// The start in seconds is worked out from the first block and the sample rate, not from the
// timestamp, which keeps the module's own scale. The caller must keep i below totalFrames, as
// nothing here checks it.
Json FrameJson(const APEStreamInfo& s, uint32_t i) {
  const APEFrameEntry& e = s.frames[i];
  Json f;
  f["index"] = i;
  f["positionBytes"] = e.position;
  f["sizeBytes"] = e.size;
  f["skipBytes"] = e.skip;
  f["blockCount"] = e.blockCount;
  f["firstBlock"] = FirstBlock(s, i);
  f["timestampTicks"] = e.timestamp;
  f["audioStartSeconds"] = BlocksAsSecondsJson(FirstBlock(s, i), s.sampleRate);
  return f;
}

}  // namespace

// The JSON document is made before the file is opened, so that a failure can be reported through
// it too; in text mode it stays null. A truncated file still returns 0, with a warning.
int RunFrames(const std::string& file, const CommandOptions& options) {
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("frames");
  FileSession session;
  Failure failure;
  CoreParse* parse = session.Open(file, &failure) ? session.parse() : nullptr;
  if (parse == nullptr || !parse->ok()) {
    // A failed open that filled in its own check keeps that failure. A parse that ran and was
    // refused, or an open that named no check, takes the session's rejection instead.
    if (parse != nullptr || failure.check.empty()) failure = session.Rejection("the core's parse");
    return FailTheFile(doc.get(), file, failure);
  }
  const APEStreamInfo& s = parse->info();
  const uint32_t n = s.totalFrames;
  // A file that ends before the stream's declared end: the table is the
  // stream's all the same, as info and packets show it.
  const FileLayout layout = session.Layout(&s);
  // Checked after the layout and before any table output, so a read fault ends the command instead
  // of leaving a table behind it.
  if (session.file().fault()) return FailTheFile(doc.get(), file, ReadFailure(*session.file().fault()));
  if (layout.truncatedBy != 0) ReportWarning(file, TruncationText(layout));
  if (doc) {
    doc->BeginFile();
    doc->FileMember(file);
    doc->Member("sampleRateHz", s.sampleRate);
    doc->Member("frames", n);
    Json warnings = Json::array();
    if (layout.truncatedBy != 0) warnings.push_back(TruncationText(layout));
    doc->Member("warnings", warnings);
    doc->BeginArray("table");
    for (uint32_t i = 0; i < n && !OutputFailed(); ++i) doc->Element(FrameJson(s, i));
    doc->EndArray();
    doc->Member("ok", true);
    doc->EndFile();
    doc->Finish(true);
    return 0;
  }
  // The widest cell of each column, from the table itself, so that every
  // row can be printed as soon as it is made.
  std::vector<size_t> widths(8, 0);
  // The widest index is the last one: 1000 frames end at 999, three digits. With no frames, n - 1
  // would wrap round to 4294967295.
  widths[0] = Digits(n > 0 ? n - 1 : 0);
  for (uint32_t i = 0; i < n; ++i) {
    const APEFrameEntry& e = s.frames[i];
    widths[1] = std::max(widths[1], Digits(static_cast<uint64_t>(e.position)));
    widths[2] = std::max(widths[2], Digits(e.size));
    widths[4] = std::max(widths[4], Digits(e.blockCount));
  }
  // Only the last row is measured for the time columns, which relies on timestamps and first
  // blocks never decreasing along the table.
  if (n > 0) {
    const int64_t last = s.frames[n - 1].timestamp;
    widths[5] = Digits(static_cast<uint64_t>(last));
    // The 8 is the point and seven decimals: 123456789 ticks have 12 whole seconds, so 2 + 8 = 10
    // characters, as in 12.3456789.
    widths[6] = Digits(static_cast<uint64_t>(last) / 10000000) + 8;  // at most seven decimals
    widths[7] = BlocksAsSeconds(FirstBlock(s, n - 1), s.sampleRate).size();
  }
  Emit(ShownName(file) + ": " + Counted(n, "frame", "frames") + "; timestamp in 100-ns ticks and " + TimeBases(s) + "\n");
  if (n == 0) return 0;
  const StreamedTable table({"frame", "position", "size", "skip", "blocks", "timestamp", "module-s", "audio-s"},
                            widths);
  table.PrintHeader();
  for (uint32_t i = 0; i < n && !OutputFailed(); ++i) {
    const APEFrameEntry& e = s.frames[i];
    table.PrintRow({std::to_string(i), std::to_string(e.position), std::to_string(e.size), std::to_string(e.skip),
                    std::to_string(e.blockCount), std::to_string(e.timestamp), TicksAsSeconds(e.timestamp),
                    BlocksAsSeconds(FirstBlock(s, i), s.sampleRate)});
  }
  return 0;
}
