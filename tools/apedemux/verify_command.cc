// apedemux verify: a structural check of a file against its own frame table,
// its layout, and the MD5 that the new layout stores.
#include <algorithm>
#include <memory>

#include "ape/byte_reader.h"
#include "tools/apedemux/commands.h"
#include "tools/apedemux/file_layout.h"
#include "tools/apedemux/output.h"
#include "tools/apedemux/session.h"
#include "tools/md5/stream_md5.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;

std::string ByteRange(uint64_t from, uint64_t to) { return "bytes " + std::to_string(from) + " to " + std::to_string(to); }

// The frames against the file: every one inside it, and inside the frame
// data the descriptor declares. Whether the file holds the whole stream is
// the layout's to say.
std::vector<std::string> Check(const APEStreamInfo& s, uint64_t fileSize) {
  std::vector<std::string> problems;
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
  const std::optional<uint64_t> length = RecordedFrameDataLength(s);
  if (length) {
    const uint64_t dataEnd = s.firstFramePosition + *length;
    if (*length == 0) problems.push_back("the frame data length is 0 for " + Counted(n, "frame", "frames"));
    for (uint32_t i = 0; i < n && *length != 0; ++i) {
      const uint64_t stored = StoredOffset(s, i);
      if (stored >= dataEnd) {
        problems.push_back("frame " + std::to_string(i) + " starts at byte " + std::to_string(stored) +
                           ", at or past the end of the frame data (byte " + std::to_string(dataEnd) + ")");
      }
    }
  } else {
    const uint64_t dataEnd = s.terminatingDataLength <= fileSize ? fileSize - s.terminatingDataLength : 0;
    const uint64_t stored = StoredOffset(s, last);
    if (stored >= dataEnd) {
      problems.push_back("the last frame (frame " + std::to_string(last) + ") is missing: it starts at byte " +
                         std::to_string(stored) + ", the frame data ends at byte " + std::to_string(dataEnd));
    }
  }
  return problems;
}

struct Md5Check {
  std::string status;  // "match", "mismatch", "none" (old layout), "unchecked"
  std::string text;    // for the summary line
  std::optional<Md5Digest> computed;
};

// The parse reads the seek table right after the first 24 bytes of the
// header, whatever length the descriptor gives the header.
constexpr uint32_t kHeaderBytesRead = 24;

// The stored MD5 against the stream's bytes, read once front to back in the
// order the digest takes them. A read that comes back short is a failure of
// the file, with |failure| set.
//
// The digest ends with the header and the seek table, which stand before the
// rest in the file. The parse has already read the seek table's entries into
// |s| from right after the header's first 24 bytes; when the header is at
// least that long, those entries are bytes the digest's last run covers, so
// they are taken from memory, and only the bytes around them (the header's
// first 24, anything between the entries and the end of the run) are read
// again. With a shorter header the run is read from the file. Holding the
// bytes from the first read instead would cost 4 bytes a frame beyond the
// module's own tables.
Md5Check CheckMd5(const APEStreamInfo& s, const FileLayout& layout, FileStream& file, std::optional<Failure>* failure) {
  if (s.version < kFirstNewLayoutVersion) {
    return {"none", "no MD5: the old layout (version " + std::to_string(s.version) + ") carries none", std::nullopt};
  }
  if (layout.truncatedBy != 0) return {"unchecked", "MD5 not checked: the file is truncated", std::nullopt};
  const auto runs = StreamMd5Runs(s.descriptorLength, s.headerLength, s.seekTableLength, s.headerDataLength,
                                  APEFrameDataLength(s), s.terminatingDataLength);
  if (!runs) return {"unchecked", "MD5 not checked: the declared lengths add up past 2^64", std::nullopt};
  Md5 md5;
  std::vector<uint8_t> buffer(kReadChunk);
  // Feeds bytes |from| to |to| of the file to the digest; false on a short read.
  auto digestFile = [&](uint64_t from, uint64_t to) {
    for (uint64_t at = from; at < to;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
      const size_t got = file.ReadAt(at, buffer.data(), want);
      md5.Update(buffer.data(), got);
      if (got != want) {
        *failure = Failure{"read", "the read of bytes " + std::to_string(at) + " to " + std::to_string(at + want) +
                                       " came back short at byte " + std::to_string(at + got),
                           at + got};
        return false;
      }
      at += got;
    }
    return true;
  };
  const Md5Run& rest = (*runs)[0];
  const Md5Run& tables = (*runs)[1];
  bool read = digestFile(rest.offset, rest.offset + rest.length);
  const uint32_t entries = SeekTableEntryCount(s);
  if (read && s.headerLength >= kHeaderBytesRead && (entries == 0 || s.seekTable != nullptr)) {
    const uint64_t entriesAt = tables.offset + kHeaderBytesRead;
    read = digestFile(tables.offset, entriesAt);
    for (uint32_t i = 0; read && i < entries;) {
      const uint32_t count = std::min<uint32_t>(entries - i, static_cast<uint32_t>(buffer.size() / 4));
      for (uint32_t k = 0; k < count; ++k) StoreU32LE(buffer.data() + 4 * k, s.seekTable[i + k]);
      md5.Update(buffer.data(), 4 * static_cast<size_t>(count));
      i += count;
    }
    read = read && digestFile(entriesAt + 4 * static_cast<uint64_t>(entries), tables.offset + tables.length);
  } else if (read) {
    read = digestFile(tables.offset, tables.offset + tables.length);
  }
  if (!read) return {"unchecked", "MD5 not checked: a read failed", std::nullopt};
  const Md5Digest computed = md5.Final();
  const bool match = std::equal(computed.begin(), computed.end(), s.md5);
  return {match ? "match" : "mismatch", match ? "MD5 matches" : "MD5 does not match", computed};
}

}  // namespace

int RunVerify(const std::vector<std::string>& files, const CommandOptions& options) {
  int status = 0;
  std::unique_ptr<JsonDocument> doc;
  if (options.json) doc = std::make_unique<JsonDocument>("verify");
  bool first = true;
  for (const std::string& file : files) {
    if (OutputFailed()) break;
    FileSession session;
    Failure openFailure;
    if (!session.Open(file, &openFailure)) {
      status = 1;
      ReportFailure(doc.get(), file, openFailure);
      continue;
    }
    std::vector<std::string> problems;
    std::optional<Failure> readFailure;
    CoreParse* parse = session.parse();
    const bool parsed = parse != nullptr && parse->ok();
    const APEStreamInfo* info = parsed ? &parse->info() : nullptr;
    // The parse stops at the first fault it finds and reads nothing after
    // it, so a rejected file has one problem: that fault.
    if (!parsed) problems.push_back(session.Rejection("the core's parse").message);
    const FileLayout layout = session.Layout(info);
    Md5Check md5{"unchecked", "MD5 not checked: the stream was rejected", std::nullopt};
    if (parsed) {
      problems = Check(*info, session.file().size());
      if (layout.truncatedBy != 0) problems.push_back(TruncationText(layout));
      md5 = CheckMd5(*info, layout, session.file(), &readFailure);
      if (md5.status == "mismatch") problems.push_back("MD5 mismatch: the stored audio data is damaged");
    }
    if (!problems.empty() || readFailure) status = 1;
    if (readFailure) ReportError(file, readFailure->message);
    const uint32_t frames = parsed ? info->totalFrames : 0;
    if (doc) {
      doc->BeginFile();
      doc->Member("file", file);
      doc->Member("frames", parsed ? Json(frames) : Json(nullptr));
      Json m;
      m["status"] = md5.status;
      m["storedMd5"] = parsed && info->version >= kFirstNewLayoutVersion ? Json(HexBytes(info->md5, 16, "")) : Json(nullptr);
      m["computedMd5"] = md5.computed ? Json(HexBytes(md5.computed->data(), 16, "")) : Json(nullptr);
      doc->Member("md5", m);
      doc->Member("layout", LayoutJson(layout));
      doc->Member("problems", problems);
      doc->Member("ok", problems.empty() && !readFailure);
      if (readFailure) doc->Member("error", readFailure->ToJson());
      doc->EndFile();
      continue;
    }
    Emit(first ? "" : "\n");
    first = false;
    for (const std::string& p : problems) Emit(file + ": " + p + '\n');
    std::string summary = file + ": " + (problems.empty() ? "ok" : Counted(problems.size(), "problem", "problems"));
    if (parsed) summary += ", " + Counted(frames, "frame", "frames");
    Emit(summary + ", " + md5.text + '\n');
    if (!layout.parts.empty()) PrintLayout(layout, "  ");
  }
  if (doc) doc->Finish(status == 0);
  return status;
}
