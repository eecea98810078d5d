#include "tools/apedemux/verify_check.h"

#include <algorithm>
#include <cstring>

#include "ape/byte_reader.h"
#include "tools/apedemux/session.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr uint64_t k4GiB = uint64_t{1} << 32;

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

// The header fields of a stream whose version the parse turned down, read
// at the offsets of the layout the version would select; nothing when the
// file ends before them.
std::optional<HeaderFields> ReadHeaderFields(const StreamView& view) {
  uint8_t b[32];
  const size_t got = view.file().ReadAt(view.base(), b, sizeof b);
  ByteReader r(b, got);
  r.Skip(4);  // "MAC "
  HeaderFields h;
  h.version = r.S16();
  if (h.version < kFirstNewLayoutVersion) {
    h.compressionLevel = r.U16();
    h.formatFlags = r.U16();
    h.channels = r.U16();
    h.sampleRate = r.U32();
    r.Skip(8);  // header-data and terminating-data lengths
    h.frames = r.U32();
    return r.ok() ? std::optional<HeaderFields>(h) : std::nullopt;
  }
  // The descriptor, then the header where the descriptor length puts it.
  uint8_t d[52 - 8];
  ByteReader descriptor(d, view.file().ReadAt(view.base() + 8, d, sizeof d));
  const uint32_t descriptorLength = descriptor.U32();
  descriptor.Skip(36 - 12);
  std::array<uint8_t, 16> md5;
  for (uint8_t& byte : md5) byte = descriptor.U8();
  if (!descriptor.ok()) return std::nullopt;
  h.storedMd5 = md5;
  uint8_t hd[24];
  const uint64_t at = descriptorLength > 52 ? descriptorLength : 52;
  ByteReader header(hd, view.file().ReadAt(view.base() + at, hd, sizeof hd));
  h.compressionLevel = header.U16();
  h.formatFlags = header.U16();
  header.Skip(8);  // blocks per frame, final frame blocks
  h.frames = header.U32();
  h.bitsPerSample = header.U16();
  h.channels = header.U16();
  h.sampleRate = header.U32();
  return h;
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
  std::vector<uint8_t> buffer(kReadChunk);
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
    for (uint64_t at = p.offset; at < p.offset + p.length;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), p.offset + p.length - at));
      const uint64_t fileAt = view.base() + at;
      const size_t got = view.file().ReadAt(fileAt, buffer.data(), want);
      md5.Update(buffer.data(), got);
      if (got != want) {
        *failure = Failure{"read",
                           "the read of bytes " + std::to_string(fileAt) + " to " + std::to_string(fileAt + want) +
                               " came back short at byte " + std::to_string(fileAt + got),
                           fileAt + got};
        return;
      }
      at += got;
    }
  }
  r->computedMd5 = md5.Final();
  r->md5Status = std::equal(r->computedMd5->begin(), r->computedMd5->end(), s.md5) ? "match" : "mismatch";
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
    if (!p.problem.empty()) r->problems.push_back({"apeTag", p.problem, p.offset});
  }
  std::optional<Failure> readFailure;
  if (s.version < kFirstNewLayoutVersion) {
    r->md5Status = "none";
  } else if (layout.truncatedBy == 0) {
    CheckMd5(s, view, r, &readFailure, stop);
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
    r->detail = readFailure->message;
    r->problems.push_back(*readFailure);
  } else if (!r->problems.empty()) {
    r->verdict = Verdict::kDamaged;
    r->detail = r->problems.front().message;
    if (r->problems.size() > 1) r->detail += " (and " + Counted(r->problems.size() - 1, "more problem", "more problems") + ")";
  } else if (r->md5Status == "none") {
    r->verdict = Verdict::kNoMd5;
    // Each frame but the last ends where the next begins; where the last
    // one ends the old layout does not record.
    r->detail = frames + length + (s.totalFrames > 1 ? ", every frame but the last inside the file" : "") +
                " (the old layout records no MD5, nor where its last frame ends)";
  } else {
    r->verdict = Verdict::kOk;
    r->detail = "MD5 matches, " + frames + length;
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

}  // namespace

const char* VerdictText(Verdict v) {
  switch (v) {
    case Verdict::kCannotRead: return "cannot read";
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

VerifyResult UnreadableFolder(const std::string& folder, const std::string& why) {
  VerifyResult r;
  r.file = folder;
  r.verdict = Verdict::kCannotRead;
  r.detail = "cannot list the folder: " + why;
  r.problems.push_back({"folder", r.detail, std::nullopt});
  return r;
}

VerifyResult VerifyFile(const std::string& file, const std::atomic<bool>& stop) {
  VerifyResult r;
  r.file = file;
  FileSession session;
  Failure failure;
  if (!session.Open(file, &failure)) {
    r.verdict = Verdict::kCannotRead;
    const std::string prefix = "cannot open: ";
    r.detail = failure.message.rfind(prefix, 0) == 0 ? failure.message.substr(prefix.size()) : failure.message;
    r.problems.push_back(failure);
    return r;
  }
  r.fileBytes = session.file().size();
  CoreParse* parse = session.parse();
  if (parse == nullptr) {
    r.verdict = Verdict::kCannotRead;
    r.detail = "out of memory";
    r.problems.push_back({"memory", r.detail, std::nullopt});
    return r;
  }
  if (parse->ok()) {
    CheckStream(parse->info(), session.whole(), &r, stop);
    return r;
  }
  const ParseFailure why = parse->report().failure;
  const Failure rejection = session.Rejection("the core's parse");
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
                   " bytes stands in front (stripped of the tag it plays); " + md5;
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
  r.detail = rejection.message;
  return r;
}
