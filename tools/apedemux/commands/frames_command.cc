// apedemux frames: the core's frame table, each row printed as it is made.
// The frames are walked twice as the seek table is read (WalkCoreStream),
// neither table held: once for the figures the text table's columns need
// before its first row, once for the rows.
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/table_figures.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/frames_output.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/result/frames_result.h"

Outcome RunFrames(const std::string& file, const CommandOptions& options) {
  FramesOutput output(options.json);
  FileSession session;
  Failure failure;
  if (!session.Open(file, &failure)) return output.Fail(file, failure);
  APEStreamInfo s{};  // a record of the command's own: the walks make no tables
  ParseReport report;
  TableFigures figures;
  auto figure = [&s, &figures](uint32_t i, const APEFrameEntry& e) {
    if (i == 0) figures = FiguresBeforeTheFrames(s);
    AddFrameFigures(s, i, e, &figures);
    return true;
  };
  ReadBuffer& buffer = ThreadReadBuffer();
  // A stream the core rejects: the parse says why, as for every command.
  if (WalkCoreStream(session.whole(), buffer, &s, &report, figure) != 1) {
    return output.Fail(file, session.Rejection(ModuleStep::kCoreParse));
  }
  if (s.totalFrames == 0) figures = FiguresBeforeTheFrames(s);
  // A file that ends before the stream's declared end: the table is the
  // stream's all the same, as info and packets show it.
  FileLayout layout = session.Layout(&s);
  if (session.file().fault()) return output.Fail(file, ReadFailure(*session.file().fault()));
  output.Head({file, figures, std::move(layout)});
  auto row = [&s, &output](uint32_t i, const APEFrameEntry& e) {
    output.Row({i, e, FirstBlock(s, i)});
    return !OutputFailed();
  };
  APEStreamInfo again{};
  const bool whole = WalkCoreStream(session.whole(), buffer, &again, &report, row) == 1 || OutputFailed();
  output.End();
  // The second reading failed where the first did not: a read of the file
  // failed in between.
  return whole ? Outcome::kDone : Outcome::kFailed;
}
