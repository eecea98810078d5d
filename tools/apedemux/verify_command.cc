// apedemux verify: a structural check of a file against its own frame table.
#include "tools/apedemux/commands.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/session.h"

namespace {

std::string ByteRange(uint64_t from, uint64_t to) { return "bytes " + std::to_string(from) + " to " + std::to_string(to); }

std::vector<std::string> Check(const CoreParse& parse, uint64_t fileSize) {
  std::vector<std::string> problems;
  const APEStreamInfo& s = parse.info();
  const std::string size = std::to_string(fileSize);
  const uint32_t n = s.totalFrames;
  if (n == 0) return problems;
  const uint32_t last = n - 1;
  if (s.firstFramePosition >= fileSize) {
    problems.push_back("the frame data would start at byte " + std::to_string(s.firstFramePosition) +
                       ", at or past the end of the file (" + size + " bytes)");
  }
  // Every frame but the last is read whole, up to the 4-byte grid point after
  // the next frame's offset; a frame the file does not hold cannot be read.
  for (uint32_t i = 0; i < last; ++i) {
    const APEFrameEntry& e = s.frames[i];
    const uint64_t end = static_cast<uint64_t>(e.position) + e.size;
    if (end > fileSize) {
      problems.push_back("frame " + std::to_string(i) + " (" + ByteRange(static_cast<uint64_t>(e.position), end) +
                         ") runs past the end of the file (" + size + " bytes)");
    }
  }
  // Where the frame data ends: the descriptor says so from version 3980 on;
  // before, the frames run up to the terminating data at the end of the file.
  const std::optional<uint64_t> length = parse.FrameDataLength();
  uint64_t dataEnd;
  if (length) {
    dataEnd = s.firstFramePosition + *length;
    if (*length == 0) {
      problems.push_back("the frame data length is 0 for " + std::to_string(n) + (n == 1 ? " frame" : " frames"));
    }
    for (uint32_t i = 0; i < n && *length != 0; ++i) {
      const uint64_t stored = parse.StoredOffset(i);
      if (stored >= dataEnd) {
        problems.push_back("frame " + std::to_string(i) + " starts at byte " + std::to_string(stored) +
                           ", at or past the end of the frame data (byte " + std::to_string(dataEnd) + ")");
      }
    }
    if (dataEnd > fileSize) {
      problems.push_back("the last frame (frame " + std::to_string(last) + ") is incomplete: the frame data ends at byte " +
                         std::to_string(dataEnd) + ", the file at byte " + size);
    }
  } else {
    dataEnd = s.terminatingDataLength <= fileSize ? fileSize - s.terminatingDataLength : 0;
    const uint64_t stored = parse.StoredOffset(last);
    if (stored >= dataEnd) {
      problems.push_back("the last frame (frame " + std::to_string(last) + ") is missing: it starts at byte " +
                         std::to_string(stored) + ", the frame data ends at byte " + std::to_string(dataEnd));
    }
  }
  return problems;
}

}  // namespace

int RunVerify(const std::vector<std::string>& files, const CommandOptions& options) {
  int status = 0;
  Json docFiles = Json::array();
  for (const std::string& file : files) {
    FileSession session;
    std::string error;
    Json entry;
    entry["file"] = file;
    if (!session.Open(file, &error)) {
      status = 1;
      ReportError(file, error);
      entry["error"] = error;
      docFiles.push_back(entry);
      continue;
    }
    std::vector<std::string> problems;
    CoreParse* parse = session.parse();
    if (parse == nullptr) {
      problems.push_back("out of memory");
    } else if (!parse->ok()) {
      // The parse stops at the first fault it finds and reads nothing after
      // it, so a rejected file has one problem: that fault.
      problems.push_back(FailureText(*parse, session.stream()));
    } else {
      problems = Check(*parse, session.stream().size());
    }
    const uint32_t frames = parse != nullptr && parse->ok() ? parse->info().totalFrames : 0;
    if (!problems.empty()) status = 1;
    if (options.json) {
      entry["ok"] = problems.empty();
      if (parse != nullptr && parse->ok()) {
        entry["frames"] = frames;
      } else {
        entry["frames"] = nullptr;
      }
      entry["problems"] = problems;
      docFiles.push_back(entry);
    } else if (problems.empty()) {
      std::cout << file << ": ok, " << frames << (frames == 1 ? " frame" : " frames") << '\n';
    } else {
      for (const std::string& p : problems) std::cout << file << ": " << p << '\n';
    }
  }
  if (options.json) {
    Json doc;
    doc["command"] = "verify";
    doc["files"] = docFiles;
    PrintJson(doc);
  }
  return status;
}
