// apedemux frames: the core's frame table.
#include "tools/apedemux/commands.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/session.h"

int RunFrames(const std::string& file, const CommandOptions& options) {
  FileSession session;
  std::string error;
  if (!session.Open(file, &error)) {
    ReportError(file, error);
    return 1;
  }
  CoreParse* parse = session.parse();
  if (parse == nullptr || !parse->ok()) {
    ReportError(file, session.Rejection("the core's parse"));
    return 1;
  }
  const APEStreamInfo& s = parse->info();
  if (options.json) {
    Json frames = Json::array();
    for (uint32_t i = 0; i < s.totalFrames; ++i) {
      const APEFrameEntry& e = s.frames[i];
      Json f;
      f["index"] = i;
      f["position"] = e.position;
      f["size"] = e.size;
      f["skip"] = e.skip;
      f["blockCount"] = e.blockCount;
      f["timestamp"] = e.timestamp;
      frames.push_back(f);
    }
    Json doc;
    doc["command"] = "frames";
    doc["file"] = file;
    doc["frames"] = frames;
    PrintJson(doc);
    return 0;
  }
  std::cout << file << ": " << s.totalFrames << (s.totalFrames == 1 ? " frame" : " frames") << '\n';
  Table table({"frame", "position", "size", "skip", "blocks", "timestamp", "seconds"});
  for (uint32_t i = 0; i < s.totalFrames; ++i) {
    const APEFrameEntry& e = s.frames[i];
    table.Add({std::to_string(i), std::to_string(e.position), std::to_string(e.size), std::to_string(e.skip),
               std::to_string(e.blockCount), std::to_string(e.timestamp), TicksAsSeconds(e.timestamp)});
  }
  if (!table.empty()) table.Print(std::cout);
  return 0;
}
