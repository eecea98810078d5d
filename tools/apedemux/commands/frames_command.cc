// apedemux frames: the core's frame table, each row printed as it is made.
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/table_figures.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/frames_output.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/result/frames_result.h"

namespace {

FrameRow RowOf(const APEStreamInfo& s, uint32_t i) {
  return {i, s.frames[i], FirstBlock(s, i)};
}

}  // namespace

Outcome RunFrames(const std::string& file, const CommandOptions& options) {
  FramesOutput output(options.json);
  FileSession session;
  Failure failure;
  if (!session.Open(file, &failure)) return output.Fail(file, failure);
  CoreParse* parse = session.parse();
  if (parse == nullptr || !parse->ok()) return output.Fail(file, session.Rejection(ModuleStep::kCoreParse));
  const APEStreamInfo& s = parse->info();
  // A file that ends before the stream's declared end: the table is the
  // stream's all the same, as info and packets show it.
  FileLayout layout = session.Layout(&s);
  if (session.file().fault()) return output.Fail(file, ReadFailure(*session.file().fault()));
  output.Head({file, TableFiguresOf(s), std::move(layout)});
  for (uint32_t i = 0; i < s.totalFrames && !OutputFailed(); ++i) output.Row(RowOf(s, i));
  output.End();
  return Outcome::kDone;
}
