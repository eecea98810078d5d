#include "tools/apedemux/verify_check.h"

#include <algorithm>
#include <cstring>

#include "ape/byte_reader.h"
#include "tools/apedemux/failure_output.h"
#include "tools/apedemux/session.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The check of an open file; a read that failed on the way is not yet looked
// at.
VerifyResult CheckSession(const std::string& file, FileSession& session, const std::atomic<bool>& stop,
                          TableBudget* budget, TableBudget::Share* share);

std::string ByteRange(uint64_t from, uint64_t to) { return "bytes " + std::to_string(from) + " to " + std::to_string(to); }

// The frames against the stream: every one inside it, and inside the frame
// data the descriptor declares. Whether the file holds the whole stream is
// the layout's to say. The stream starts at byte |base| of the file (past an
// ID3v2 tag in front) and |streamSize| counts from there; every byte named is
// the file's, as in the layout.
std::vector<Failure> CheckFrames(const APEStreamInfo& s, uint64_t base, uint64_t streamSize) {
  std::vector<Failure> problems;
  const std::string size = std::to_string(base + streamSize);
  const uint32_t n = s.totalFrames;
  if (n == 0) return problems;
  const uint32_t last = n - 1;
  if (s.firstFramePosition >= streamSize) {
    problems.push_back({"frameDataStart",
                        "the frame data would start at byte " + std::to_string(base + s.firstFramePosition) +
                            ", at or past the end of the file (" + size + " bytes)",
                        base + s.firstFramePosition});
  }
  // Every frame but the last is read whole, up to the 4-byte grid point after
  // the next frame's offset; a frame the file does not hold cannot be read.
  for (uint32_t i = 0; i < last; ++i) {
    const APEFrameEntry& e = s.frames[i];
    const uint64_t end = static_cast<uint64_t>(e.position) + e.size;
    if (end > streamSize) {
      problems.push_back({"framePastEnd",
                          "frame " + std::to_string(i) + " (" +
                              ByteRange(base + static_cast<uint64_t>(e.position), base + end) +
                              ") runs past the end of the file (" + size + " bytes)",
                          base + static_cast<uint64_t>(e.position)});
    }
  }
  // Where the frame data ends: the descriptor says so from version 3980 on;
  // before, the frames run up to the terminating data at the end of the file.
  const std::optional<uint64_t> length = RecordedFrameDataLength(s);
  if (length) {
    const uint64_t dataEnd = s.firstFramePosition + *length;
    if (*length == 0) {
      problems.push_back({"frameDataLength", "the frame data length is 0 for " + Counted(n, "frame", "frames"),
                          base + 24});
    }
    for (uint32_t i = 0; i < n && *length != 0; ++i) {
      const uint64_t stored = StoredOffset(s, i);
      if (stored >= dataEnd) {
        problems.push_back({"framePastFrameData",
                            "frame " + std::to_string(i) + " starts at byte " + std::to_string(base + stored) +
                                ", at or past the end of the frame data (byte " + std::to_string(base + dataEnd) + ")",
                            base + stored});
      }
    }
  } else {
    const uint64_t dataEnd = s.terminatingDataLength <= streamSize ? streamSize - s.terminatingDataLength : 0;
    const uint64_t stored = StoredOffset(s, last);
    if (stored >= dataEnd) {
      problems.push_back({"lastFrameMissing",
                          "the last frame (frame " + std::to_string(last) + ") is missing: it starts at byte " +
                              std::to_string(base + stored) + ", the frame data ends at byte " +
                              std::to_string(base + dataEnd),
                          base + stored});
    }
  }
  return problems;
}

HeaderFields FieldsOf(const APEStreamInfo& s) {
  HeaderFields h;
  h.version = s.version;
  h.compressionLevel = s.compressionLevel;
  h.formatFlags = s.formatFlags;
  h.channels = s.channelCount;
  h.sampleRate = s.sampleRate;
  h.bitsPerSample = s.bitsPerSample;
  h.frames = s.totalFrames;
  if (s.version >= kFirstNewLayoutVersion) {
    std::array<uint8_t, 16> md5;
    std::copy(s.md5, s.md5 + 16, md5.begin());
    h.storedMd5 = md5;
  }
  return h;
}

// The header fields of a stream whose version the parse turned down, as the
// core reads them for the layout the version would select (of the old
// layout, what it stores: no bit depth); nothing when the file ends before
// them.
std::optional<HeaderFields> ReadHeaderFields(StreamView& view) {
  APEStreamInfo info{};  // a record of the tool's own: the read makes no tables
  if (ReadAPEHeaderFields(view.Block(), &info, nullptr) != 1) return std::nullopt;
  return FieldsOf(info);
}

// Reads bytes |from| to |to| of the file into |md5|, when given, through
// |buffer|. A read that comes back short is a failure, in |failure|; false
// then, and when stopped.
bool ReadRange(FileStream& file, uint64_t from, uint64_t to, std::vector<uint8_t>& buffer, Md5* md5,
               std::optional<Failure>* failure, const std::atomic<bool>& stop) {
  for (uint64_t at = from; at < to;) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
    const size_t got = file.ReadAt(at, buffer.data(), want);
    if (md5 != nullptr) md5->Update(buffer.data(), got);
    if (got != want) {
      *failure = Failure{"read",
                         "the read of bytes " + std::to_string(at) + " to " + std::to_string(at + want) +
                             " came back short at byte " + std::to_string(at + got),
                         at + got};
      return false;
    }
    at += got;
  }
  return true;
}

// The stored MD5 against the stream's bytes, read once front to back in the
// order the digest takes them. A read that comes back short is a failure of
// the file, in |failure|.
void CheckMd5(const APEStreamInfo& s, const StreamView& view, VerifyResult* r, std::optional<Failure>* failure,
              const std::atomic<bool>& stop) {
  const uint32_t held = s.seekTable != nullptr ? SeekTableEntryCount(s) : 0;
  const auto pieces = StreamMd5Pieces(StreamLengthsOf(s), held);
  if (!pieces) return;
  Md5 md5;
  // No larger than the stream: a small file's check clears no megabyte.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<uint64_t>(view.size(), 4, kReadChunk)));
  for (const Md5Piece& p : *pieces) {
    if (p.fromEntries) {
      for (uint64_t i = p.offset; i < p.offset + p.length;) {
        const uint64_t count = std::min<uint64_t>(p.offset + p.length - i, buffer.size() / 4);
        for (uint64_t k = 0; k < count; ++k) StoreU32LE(buffer.data() + 4 * k, s.seekTable[i + k]);
        md5.Update(buffer.data(), static_cast<size_t>(4 * count));
        i += count;
      }
      continue;
    }
    const uint64_t from = view.base() + p.offset;
    if (!ReadRange(view.file(), from, from + p.length, buffer, &md5, failure, stop)) return;
  }
  r->computedMd5 = md5.Final();
  r->md5Status = std::equal(r->computedMd5->begin(), r->computedMd5->end(), s.md5) ? "match" : "mismatch";
}

// "; 1000 bytes after the tags belong to neither": the bytes after the stream
// that are no tag, or nothing when there are none.
std::string LeftoverNote(const FileLayout& layout) {
  uint64_t other = 0;
  bool tag = false, afterTag = false;
  for (const LayoutPart& p : layout.parts) {
    if (p.id == "apev2" || p.id == "id3v1") tag = true;
    if (p.id == "otherBytes") {
      other += p.size;
      afterTag = afterTag || tag;
    }
  }
  if (other == 0) return "";
  return "; " + Counted(other, "byte", "bytes") +
         (afterTag ? " after the tags belong to neither" : " after the stream belong to neither stream nor tag");
}

// Everything verify checks of a stream that parses: its frames, the file
// around it, its tags and its MD5. Sets the verdict as if the module took it.
void CheckStream(const APEStreamInfo& s, StreamView& view, VerifyResult* r, const std::atomic<bool>& stop) {
  r->header = FieldsOf(s);
  r->frames = s.totalFrames;
  r->totalBlocks = s.totalBlockCount;
  r->streamOffset = view.base();
  r->layout = LayOut(view, &s);
  const FileLayout& layout = *r->layout;
  r->problems = CheckFrames(s, view.base(), view.size());
  if (layout.truncatedBy != 0) r->problems.push_back({"truncated", TruncationText(layout), layout.fileSize});
  for (const LayoutPart& p : layout.parts) {
    if (!p.problem.empty()) r->problems.push_back({p.id == "id3v1" ? "id3v1Tag" : "apeTag", p.problem, p.offset});
  }
  std::optional<Failure> readFailure;
  if (s.version < kFirstNewLayoutVersion) {
    r->md5Status = "none";
  } else if (layout.truncatedBy == 0) {
    CheckMd5(s, view, r, &readFailure, stop);
  }
  // Every byte is read once, so that a read that fails anywhere is seen:
  // those the digest did not take, or, without a digest, the whole file.
  if (!readFailure && !stop.load(std::memory_order_relaxed)) {
    std::vector<uint8_t> buffer(kReadChunk);
    FileStream& file = view.file();
    if (r->computedMd5 && layout.declaredEnd) {
      if (ReadRange(file, 0, view.base(), buffer, nullptr, &readFailure, stop)) {
        ReadRange(file, *layout.declaredEnd, file.size(), buffer, nullptr, &readFailure, stop);
      }
    } else {
      ReadRange(file, 0, file.size(), buffer, nullptr, &readFailure, stop);
    }
  }
  if (r->md5Status == "mismatch") {
    r->problems.push_back({"md5",
                           "MD5 does not match: the stream differs from the one that was encoded (the checksum covers "
                           "the header and the seek table as well as the audio)",
                           std::nullopt});
  }
  const std::string length = r->header->sampleRate != 0 ? ", " + SpokenLength(s.totalBlockCount, s.sampleRate) : "";
  const std::string frames = Counted(s.totalFrames, "frame", "frames");
  if (readFailure) {
    r->verdict = Verdict::kCannotRead;
    r->detail = FailureText(*readFailure);
    r->problems.push_back(*readFailure);
  } else if (!r->problems.empty()) {
    r->verdict = Verdict::kDamaged;
    r->detail = FailureText(r->problems.front());
    // The audio's verdict is told whatever else is wrong: a damaged tag
    // leaves the stream as it was.
    size_t more = r->problems.size() - 1;
    std::string md5;
    if (r->md5Status == "match") md5 = "; the stream's MD5 matches";
    if (r->md5Status == "mismatch" && FailureCheck(r->problems.front()) != "md5") {
      md5 = "; the stream's MD5 does not match";
      --more;
    }
    if (more > 0) r->detail += " (and " + Counted(more, "more problem", "more problems") + ")";
    r->detail += md5;
  } else if (r->md5Status == "none") {
    r->verdict = Verdict::kNoMd5;
    // Each frame but the last ends where the next begins; where the last
    // one ends the old layout does not record.
    r->detail = frames + length + (s.totalFrames > 1 ? ", every frame but the last inside the file" : "") +
                " (the old layout records no MD5, nor where its last frame ends)" + LeftoverNote(layout);
  } else {
    r->verdict = Verdict::kOk;
    r->detail = "MD5 matches, " + frames + length + LeftoverNote(layout);
  }
}

// Whether the offsets decreased only because they wrapped at 4 GiB: the
// stream is longer than that, and the offset read, taken 4 GiB further on,
// lies past the one before it and inside the stream.
bool OffsetsWrapped(const CoreParse& parse, const StreamView& view) {
  const APEStreamInfo& s = parse.info();
  const uint32_t i = parse.report().frame;
  if (view.size() <= k4GiB || s.seekTable == nullptr || i == 0 || i >= SeekTableEntryCount(s)) return false;
  const uint64_t previous = i == 1 ? s.firstFramePosition : s.seekTable[i - 1];
  const uint64_t unwrapped = k4GiB + s.seekTable[i];
  return unwrapped > previous && unwrapped < view.size();
}

// The bytes the module's tables of the stream at |view| take, as its header
// declares them before they are built: a frame entry and a seek-table entry
// a frame. 0 where no stream starts, or for more frames than a stream may
// hold (the parse builds no table then).
uint64_t DeclaredTableBytes(StreamView& view) {
  uint8_t signature[4];
  if (view.file().ReadAt(view.base(), signature, 4) != 4 || std::memcmp(signature, "MAC ", 4) != 0) return 0;
  const std::optional<HeaderFields> h = ReadHeaderFields(view);
  if (!h || h->frames > kMaxTotalFrames) return 0;
  return uint64_t{h->frames} * (sizeof(APEFrameEntry) + sizeof(uint32_t));
}

// The tables of the file and of the stream behind an ID3v2 tag in front:
// the share a check of |session| takes.
uint64_t DeclaredTableBytes(FileSession& session) {
  uint64_t bytes = DeclaredTableBytes(session.whole());
  if (const std::optional<uint64_t> tag = Id3v2TagSize(session.file()); tag && *tag < session.file().size()) {
    StreamView behind(session.file(), *tag);
    bytes += DeclaredTableBytes(behind);
  }
  return bytes;
}

// Whether a parse verify needs of |session| (the file's, or the stream's
// behind a tag in front) found no memory for its tables.
bool TablesOutOfMemory(FileSession& session) {
  const CoreParse* p = session.parse();
  if (p == nullptr || p->report().failure == ParseFailure::kOutOfMemory) return true;
  if (p->report().failure != ParseFailure::kBadSignature) return false;
  const CoreParse* behind = session.ParseBehindTag();
  return behind != nullptr && behind->report().failure == ParseFailure::kOutOfMemory;
}

// What the tables that found no memory need, in words.
std::string TablesNeed(FileSession& session) {
  const CoreParse* p = session.parse();
  if (p != nullptr && p->report().failure == ParseFailure::kBadSignature && session.ParseBehindTag() != nullptr) {
    p = session.ParseBehindTag();
  }
  if (p == nullptr || p->report().failure != ParseFailure::kOutOfMemory) return "out of memory";
  const APEStreamInfo& s = p->info();
  const uint64_t bytes = uint64_t{s.totalFrames} * sizeof(APEFrameEntry) + s.seekTableLength;
  if (bytes < 1000000) return "its frame table needs " + Counted(bytes, "byte", "bytes");
  return "its frame table needs " + std::to_string((bytes + 999999) / 1000000) + " MB";
}

}  // namespace

const char* VerdictText(Verdict v) {
  switch (v) {
    case Verdict::kCannotRead: return "cannot read";
    case Verdict::kCannotCheck: return "cannot check";
    case Verdict::kDamaged: return "DAMAGED";
    case Verdict::kNotTaken: return "not taken by the module";
    case Verdict::kNoMd5: return "no MD5 (old layout)";
    case Verdict::kOk: return "ok";
  }
  return "";
}

const char* VerdictKey(Verdict v) {
  switch (v) {
    case Verdict::kCannotRead: return "cannotRead";
    case Verdict::kCannotCheck: return "cannotCheck";
    case Verdict::kDamaged: return "damaged";
    case Verdict::kNotTaken: return "notTaken";
    case Verdict::kNoMd5: return "noMd5";
    case Verdict::kOk: return "ok";
  }
  return "";
}

std::string SpokenLength(uint64_t blocks, uint32_t sampleRate) {
  if (sampleRate == 0) return "-";
  // Tenths of a second, rounded; a length that rounds to a minute or more is
  // said in minutes (59.96 s is "1 min 00 s", never "60.0 s").
  const uint64_t tenths = (blocks * 10 + sampleRate / 2) / sampleRate;
  if (tenths < 600) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  const uint64_t seconds = (blocks + sampleRate / 2) / sampleRate;
  const auto two = [](uint64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + two(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + two(seconds / 60 % 60) + " min " + two(seconds % 60) + " s";
}

VerifyResult CannotCheck(const std::string& file, const std::string& why) {
  VerifyResult r;
  r.file = file;
  r.verdict = Verdict::kCannotCheck;
  r.detail = why;
  r.problems.push_back({"memory", why, std::nullopt});
  return r;
}

VerifyResult VerifyFile(const std::string& file, const std::atomic<bool>& stop, TableBudget* budget) {
  std::string error;
  std::unique_ptr<FileStream> stream = FileStream::Open(file, &error);
  if (stream == nullptr) {
    VerifyResult r;
    r.file = file;
    r.verdict = Verdict::kCannotRead;
    r.detail = error;
    r.problems.push_back(OpenFailure(error));
    return r;
  }
  return VerifyStream(file, std::move(stream), stop, budget);
}

VerifyResult VerifyStream(const std::string& file, std::unique_ptr<FileStream> stream, const std::atomic<bool>& stop,
                          TableBudget* budget) {
  // Declared before the session, so that the tables are gone when the share
  // is given back.
  TableBudget::Share share;
  FileSession session;
  session.Adopt(std::move(stream));
  VerifyResult r = CheckSession(file, session, stop, budget, &share);
  if (const std::optional<ReadFault>& fault = session.file().fault()) {
    // What the reads gave is not the file: its verdict is the failed read.
    VerifyResult failed;
    failed.file = file;
    failed.fileBytes = r.fileBytes;
    failed.verdict = Verdict::kCannotRead;
    failed.readFault = *fault;
    return failed;
  }
  return r;
}

namespace {

VerifyResult CheckSession(const std::string& file, FileSession& session, const std::atomic<bool>& stop,
                          TableBudget* budget, TableBudget::Share* share) {
  VerifyResult r;
  r.file = file;
  r.fileBytes = session.file().size();
  if (budget != nullptr) *share = budget->Take(DeclaredTableBytes(session), stop);
  if (stop.load()) return r;
  if (TablesOutOfMemory(session)) {
    // Other checks held memory, or not: once more, alone.
    if (budget != nullptr) {
      share->Release();
      *share = budget->TakeAll(stop);
      session.ForgetParses();
    }
    if (budget == nullptr || TablesOutOfMemory(session)) {
      VerifyResult cannot = CannotCheck(file, TablesNeed(session));
      cannot.fileBytes = r.fileBytes;
      return cannot;
    }
  }
  CoreParse* parse = session.parse();
  if (parse->ok()) {
    CheckStream(parse->info(), session.whole(), &r, stop);
    return r;
  }
  const ParseFailure why = parse->report().failure;
  const Failure rejection = session.Rejection(ModuleStep::kCoreParse);
  r.problems.push_back(rejection);
  if (why == ParseFailure::kBadSignature) {
    CoreParse* behind = session.ParseBehindTag();
    if (behind != nullptr && behind->ok()) {
      // The module plays no file with a tag in front; the stream behind it
      // is checked all the same, its MD5 too.
      r.problems.clear();
      CheckStream(behind->info(), *session.afterTag(), &r, stop);
      if (r.verdict == Verdict::kOk || r.verdict == Verdict::kNoMd5) {
        std::string md5 = r.verdict == Verdict::kOk ? "MD5 of the stream behind the tag matches"
                                                    : "the stream behind the tag is of the old layout, without MD5";
        r.verdict = Verdict::kNotTaken;
        r.detail = "an ID3v2 tag of " + std::to_string(r.streamOffset) +
                   " bytes stands in front (stripped of the tag it plays); " + md5 + LeftoverNote(*r.layout);
        r.problems.push_back({"id3v2InFront",
                              "an ID3v2 tag of " + std::to_string(r.streamOffset) +
                                  " bytes stands in front, and the module plays no file with a tag in front",
                              uint64_t{0}});
      }
      return r;
    }
  }
  r.layout = session.Layout(nullptr);
  if (why == ParseFailure::kBadVersion) {
    r.verdict = Verdict::kNotTaken;
    r.header = ReadHeaderFields(session.whole());
    r.detail = "version " + std::to_string(parse->info().version) + " (the module takes " +
               std::to_string(kMinVersion) + " to " + std::to_string(kMaxVersion) + ")";
    if (r.header) {
      r.detail += "; its header: " + Counted(r.header->frames, "frame", "frames") + ", " +
                  Counted(r.header->channels, "channel", "channels") + ", " + std::to_string(r.header->sampleRate) +
                  " Hz, compression level " + std::to_string(r.header->compressionLevel);
    }
    return r;
  }
  if (why == ParseFailure::kOffsetsDecrease && OffsetsWrapped(*parse, session.whole())) {
    r.verdict = Verdict::kNotTaken;
    r.header = FieldsOf(parse->info());
    r.frames = parse->info().totalFrames;
    r.layout = LayOut(session.whole(), &parse->info());
    r.detail = "the stream passes 4 GiB at frame " + std::to_string(parse->report().frame) +
               " (the module reads 32-bit offsets)";
    r.problems = {{"offsetsWrap", "the stream passes 4 GiB at frame " + std::to_string(parse->report().frame) +
                                      ": its 32-bit seek-table offsets wrap",
                   rejection.offset}};
    return r;
  }
  // What the parse read before it stopped (the parse stops at the first
  // fault and reads nothing after it, so a rejected file has one problem):
  // the descriptor and the header once the frame count was read, and the
  // stream's parts once the first frame's position was set.
  switch (why) {
    case ParseFailure::kSeekTableTooShort:
    case ParseFailure::kSeekTableEndsEarly:
    case ParseFailure::kOffsetsDecrease:
    case ParseFailure::kFrameTooLarge:
      r.layout = LayOut(session.whole(), &parse->info());
      [[fallthrough]];
    case ParseFailure::kTooManyFrames:
    case ParseFailure::kOutOfMemory:
      r.header = FieldsOf(parse->info());
      break;
    default:
      break;
  }
  // No signature at all is a file the module does not take, unless a tag
  // stands in front of a stream that is damaged itself.
  const CoreParse* behind = why == ParseFailure::kBadSignature ? session.ParseBehindTag() : nullptr;
  const bool behindDamaged = behind != nullptr && behind->report().failure != ParseFailure::kBadSignature &&
                             behind->report().failure != ParseFailure::kBadVersion;
  r.verdict = why == ParseFailure::kBadSignature && !behindDamaged ? Verdict::kNotTaken : Verdict::kDamaged;
  r.detail = FailureText(rejection);
  return r;
}

}  // namespace
