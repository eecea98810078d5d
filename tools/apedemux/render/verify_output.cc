#include "tools/apedemux/render/verify_output.h"

#include <algorithm>

#include "ape/stream_info.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/json_numbers.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/result/failure.h"

namespace {

// A verdict in words (the manifest's too), on the line, and in JSON.
struct VerdictWords {
  const char* text;
  const char* line;
  const char* key;
};

VerdictWords WordsOf(Verdict v) {
  switch (v) {
    case Verdict::kCannotRead: return {"cannot read", "cannot read", "cannotRead"};
    case Verdict::kCannotCheck: return {"cannot check", "cannot check", "cannotCheck"};
    case Verdict::kDamaged: return {"DAMAGED", "DAMAGED", "damaged"};
    case Verdict::kNotApe: return {"not an APE file", "not an APE file", "notApe"};
    case Verdict::kNotTaken: return {"not taken by the module", "not taken", "notTaken"};
    case Verdict::kNoMd5: return {"no MD5 (old layout)", "no MD5 (old layout)", "noMd5"};
    case Verdict::kOk: return {"ok", "ok", "ok"};
  }
  return {"", "", ""};
}

std::string ByteRange(uint64_t from, uint64_t to) { return "bytes " + std::to_string(from) + " to " + std::to_string(to); }

// "4d 41 4c 20": the four bytes where the signature belongs.
std::string SignatureBytes(uint32_t found) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const uint32_t b = found >> (8 * i) & 0xFF;
    if (i != 0) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// "3 frames, 2 channels, 44100 Hz": a header's figures, each only where it
// lies within the bounds of a stream's (verify_result.h).
std::string HeaderFigures(const HeaderFields& h) {
  std::string out = Counted(h.frames, "frame", "frames");
  if (PlausibleChannels(h.channels)) out += ", " + Counted(h.channels, "channel", "channels");
  if (PlausibleSampleRate(h.sampleRate)) out += ", " + std::to_string(h.sampleRate) + " Hz";
  return out;
}

// "its frame table needs 720 MB", or "not enough memory" when the parse did
// not tell what its tables need (the check found none elsewhere).
std::string TablesNeedText(const VerifyProblem& p) {
  if (!p.tableBytes) return "not enough memory";
  const uint64_t bytes = *p.tableBytes;
  if (bytes < 1000000) return "its frame table needs " + Counted(bytes, "byte", "bytes");
  return "its frame table needs " + std::to_string((bytes + 999999) / 1000000) + " MB";
}

// "; 1000 bytes after the tags belong to neither": the bytes after the stream
// that are no tag, or nothing when there are none.
std::string LeftoverNote(const std::optional<FileLayout>& layout) {
  if (!layout) return "";
  uint64_t other = 0;
  bool tag = false, afterTag = false;
  for (const LayoutPart& p : layout->parts) {
    if (p.kind == PartKind::kApeV2 || p.kind == PartKind::kId3v1) tag = true;
    if (p.kind == PartKind::kOtherBytes) {
      other += p.size;
      afterTag = afterTag || tag;
    }
  }
  if (other == 0) return "";
  return "; " + Counted(other, "byte", "bytes") +
         (afterTag ? " after the tags belong to neither" : " after the stream belong to neither stream nor tag");
}

// A problem as the tool's failure form shows it: a check's name, one line,
// the file offset it concerns. The rejection and a failed open are the
// other commands' failures (failure.h), in their words.
struct ProblemWords {
  std::string check;
  std::string text;
  std::optional<uint64_t> offset;
};

ProblemWords WordsOf(const Failure& f) { return {FailureCheck(f), FailureText(f), f.offset}; }

// A problem of |r| in words.
ProblemWords ProblemWordsOf(const VerifyResult& r, const VerifyProblem& p) {
  const std::string at = std::to_string(p.at), end = std::to_string(p.end), frame = std::to_string(p.frame);
  switch (p.code) {
    case VerifyProblemCode::kOpen:
      if (!p.failure) return {"open", "cannot open", p.offset};
      return WordsOf(*p.failure);
    case VerifyProblemCode::kCannotList:
      return {"folder", "cannot list the folder: " + ErrorNumberText(p.error), p.offset};
    case VerifyProblemCode::kCannotEnter:
      return {"folder", "cannot enter the folder: " + ErrorNumberText(p.error), p.offset};
    case VerifyProblemCode::kCannotExamine:
      return {"entry", "cannot tell what it is: " + ErrorNumberText(p.error), p.offset};
    case VerifyProblemCode::kDanglingLink:
      return {"link", "cannot follow the symbolic link: " + ErrorNumberText(p.error), p.offset};
    case VerifyProblemCode::kNoMemory: return {"memory", TablesNeedText(p), p.offset};
    case VerifyProblemCode::kRejected: {
      if (!r.rejection) return {"rejected", "the stream was rejected", p.offset};
      return WordsOf(r.rejectedBehindTag ? RejectionFailure(*r.rejection, *r.rejectedBehindTag)
                                          : RejectionFailure(*r.rejection));
    }
    case VerifyProblemCode::kFrameDataStart:
      return {"frameDataStart",
              "the frame data would start at byte " + at + ", at or past the end of the file (" + end + " bytes)",
              p.offset};
    case VerifyProblemCode::kFramePastEnd:
      return {"framePastEnd",
              "frame " + frame + " (" + ByteRange(p.at, p.to) + ") runs past the end of the file (" + end + " bytes)",
              p.offset};
    case VerifyProblemCode::kFrameDataLength:
      return {"frameDataLength", "the frame data length is 0 for " + Counted(p.frame, "frame", "frames"), p.offset};
    case VerifyProblemCode::kFramePastFrameData:
      return {"framePastFrameData",
              "frame " + frame + " starts at byte " + at + ", at or past the end of the frame data (byte " + end + ")",
              p.offset};
    case VerifyProblemCode::kLastFrameMissing:
      return {"lastFrameMissing",
              "the last frame (frame " + frame + ") is missing: it starts at byte " + at +
                  ", the frame data ends at byte " + end,
              p.offset};
    case VerifyProblemCode::kTruncated:
      return {"truncated", r.layout ? TruncationText(*r.layout) : "the file is truncated", p.offset};
    case VerifyProblemCode::kTag:
      if (!p.tag) return {"apeTag", "the tag is not what it declares", p.offset};
      return {TagProblemCheck(*p.tag), TagProblemText(*p.tag), p.offset};
    case VerifyProblemCode::kMd5Mismatch:
      return {"md5", "the MD5 does not match", p.offset};
    case VerifyProblemCode::kShortRead:
      return {"truncated", "the file ends at byte " + end + ", inside " + ByteRange(p.at, p.to) + " that the stream declares",
              p.offset};
    case VerifyProblemCode::kOffsetsWrap:
      return {"offsetsWrap", "the stream passes 4 GiB at frame " + frame + ": its 32-bit seek-table offsets wrap",
              p.offset};
    case VerifyProblemCode::kId3v2InFront:
      return {"id3v2InFront",
              "an ID3v2 tag of " + std::to_string(p.to) +
                  " bytes stands in front, and the module plays no file with a tag in front",
              p.offset};
    case VerifyProblemCode::kSignatureDamaged:
      return {"signature",
              "bytes 0 to 3 hold " + SignatureBytes(p.found) + ", not 'MAC '; the descriptor and header behind them fit "
                  "the file" + (r.header ? ": version " + std::to_string(r.header->version) + ", " + HeaderFigures(*r.header) : ""),
              p.offset};
    case VerifyProblemCode::kZeroedStart:
      return {"zeroedStart",
              (p.to == p.end ? "all its " + Counted(p.to, "byte", "bytes") + " are 0"
                             : ByteRange(0, p.to - 1) + " are all 0") +
                  ", where a stream's signature, descriptor and header stand",
              p.offset};
    case VerifyProblemCode::kId3v2Cut:
      return {"id3v2Tag",
              "the ID3v2 tag at byte 0 declares " + Counted(p.to, "byte", "bytes") + ", of which the file holds " + end,
              p.offset};
    case VerifyProblemCode::kId3v2Alone:
      return {"id3v2Tag", "the ID3v2 tag ends at byte " + end + ", with the file: no stream follows it", p.offset};
    case VerifyProblemCode::kId3v2SizePastEnd:
      return {"id3v2Tag",
              "the ID3v2 tag at byte 0 declares " + Counted(p.to, "byte", "bytes") + ", past the end of the file (" + end +
                  " bytes); an APE stream starts at byte " + at,
              p.offset};
    case VerifyProblemCode::kSeekTablePastEnd:
      return {"seekTable",
              "the seek table (" + ByteRange(p.at, p.to) + ") is declared past the end of the file (" + end + " bytes)" +
                  (p.at < p.end ? "; its first entry puts frame 0 at byte " + std::to_string(p.found) : ""),
              p.offset};
  }
  return {"rejected", "the stream was rejected", p.offset};
}

// A size as a person reads it: "7990 bytes", "1.9 MB".
std::string SizeWords(uint64_t bytes) {
  if (bytes < 1000000) return Counted(bytes, "byte", "bytes");
  const uint64_t tenths = (bytes + 50000) / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// "truncated: 1.9 MB of 4.1 MB missing", "truncated: 7990 of 16990 bytes
// missing": what is missing of the stream's declared end.
std::string TruncatedHeadline(const FileLayout& layout) {
  const uint64_t missing = layout.truncatedBy, whole = layout.declaredEnd.value_or(0);
  if (whole < 1000000) return "truncated: " + std::to_string(missing) + " of " + SizeWords(whole) + " missing";
  return "truncated: " + SizeWords(missing) + " of " + SizeWords(whole) + " missing";
}

// The first words of a problem, what a person needs to know of it; the
// problem's own sentence (ProblemText) follows them as its detail.
std::string Headline(const VerifyResult& r, const VerifyProblem& p) {
  switch (p.code) {
    case VerifyProblemCode::kTruncated:
      return r.layout ? TruncatedHeadline(*r.layout) : "truncated";
    case VerifyProblemCode::kRejected:
      if (!r.rejection) return "the module turned it down";
      return r.rejectedBehindTag ? RejectionHeadline(*r.rejection, *r.rejectedBehindTag)
                                 : RejectionHeadline(*r.rejection);
    case VerifyProblemCode::kFrameDataStart:
    case VerifyProblemCode::kFrameDataLength: return "the header is damaged";
    case VerifyProblemCode::kFramePastEnd:
    case VerifyProblemCode::kFramePastFrameData: return "the seek table is damaged";
    case VerifyProblemCode::kLastFrameMissing: return "the last frame is missing";
    case VerifyProblemCode::kTag:
      return p.tag ? TagProblemHeadline(*p.tag) : "the APEv2 tag is damaged";
    case VerifyProblemCode::kMd5Mismatch: return "the audio or its tables differ from what was encoded";
    case VerifyProblemCode::kOffsetsWrap: return "over 4 GiB: the player cannot open it";
    case VerifyProblemCode::kId3v2InFront:
      return std::string("an ID3v2 tag in front: the player cannot open it (the stream behind it is ") +
             (r.md5 == Md5Status::kMatch ? "intact)" : "sound, of the old layout, without MD5)");
    case VerifyProblemCode::kNoMemory: return p.tableBytes ? "not enough memory" : "";
    case VerifyProblemCode::kShortRead: return "truncated";
    case VerifyProblemCode::kSignatureDamaged: return "the signature is damaged";
    case VerifyProblemCode::kZeroedStart: return "the start of the file is zeroed";
    case VerifyProblemCode::kId3v2Cut: return "truncated: the file ends inside its ID3v2 tag";
    case VerifyProblemCode::kId3v2Alone: return "truncated: the file ends right after its ID3v2 tag";
    case VerifyProblemCode::kId3v2SizePastEnd: return "the ID3v2 tag is damaged";
    case VerifyProblemCode::kSeekTablePastEnd: return "the seek table is damaged";
    default: return "";
  }
}

// The first words of a problem as the line tells them, where they are
// shorter than its headline: what a person acts on, the figures left to
// the problem's sentence.
std::string LineHeadline(const VerifyResult& r, const VerifyProblem& p) {
  switch (p.code) {
    case VerifyProblemCode::kMd5Mismatch: return "the MD5 does not match";
    case VerifyProblemCode::kRejected:
      if (!r.rejection) break;
      return r.rejectedBehindTag ? RejectionLineWords(*r.rejection, *r.rejectedBehindTag)
                                 : RejectionLineWords(*r.rejection);
    case VerifyProblemCode::kId3v2InFront: return "an ID3v2 tag in front";
    case VerifyProblemCode::kShortRead: return "truncated: the file ends inside its stream";
    default: break;
  }
  return Headline(r, p);
}

// A problem as the line tells it: its first words, then its detail.
std::string HeadlineAndDetail(const VerifyResult& r, const VerifyProblem& p) {
  const std::string headline = Headline(r, p), detail = ProblemText(r, p);
  return headline.empty() ? detail : headline + "; " + detail;
}

// Whether |p| follows from the file being cut short: a frame, or the frame
// data, past the end of the file.
bool FollowsTruncation(const VerifyProblem& p) {
  return p.code == VerifyProblemCode::kFramePastEnd || p.code == VerifyProblemCode::kFrameDataStart;
}

// "the file ends at byte 9000; frames 5 to 8 run past it": the truncation's
// detail, with the frames it cuts.
std::string TruncationDetail(const VerifyResult& r) {
  std::string detail = "the file ends at byte " + std::to_string(r.fileBytes);
  std::optional<uint64_t> dataStart;
  std::optional<uint32_t> first, last;
  for (const VerifyProblem& p : r.problems) {
    if (p.code == VerifyProblemCode::kFrameDataStart) dataStart = p.at;
    if (p.code != VerifyProblemCode::kFramePastEnd) continue;
    if (!first) first = p.frame;
    last = p.frame;
  }
  if (dataStart) {
    detail += *dataStart == r.fileBytes ? ", where the frame data would start"
                                        : ", before byte " + std::to_string(*dataStart) + ", where the frame data would start";
  }
  if (first) {
    detail += *first == *last ? "; frame " + std::to_string(*first) + " runs past it"
                              : "; frames " + std::to_string(*first) + " to " + std::to_string(*last) + " run past it";
  }
  return detail;
}

// "3 frames, 13.4 s": a sound stream's frames and length.
std::string FramesAndLength(const VerifyResult& r) {
  return Counted(r.frames.value_or(0), "frame", "frames") +
         (r.header && r.header->sampleRate != 0 && r.totalBlocks
              ? ", " + SpokenLength(*r.totalBlocks, r.header->sampleRate)
              : "");
}

// A sound stream on the line: how its MD5 stands, its frames and length.
std::string SoundLine(const VerifyResult& r) {
  return (r.verdict == Verdict::kNoMd5 ? "the player opens it; " : "MD5 matches, ") + FramesAndLength(r);
}

// A sound stream's detail: the line's words, what it could not check, the
// bytes after it that belong to nothing.
std::string SoundDetail(const VerifyResult& r) {
  if (r.verdict == Verdict::kNoMd5) {
    // Each frame but the last ends where the next begins; where the last
    // one ends the old layout does not record.
    return SoundLine(r) + (r.frames.value_or(0) > 1 ? ", every frame but the last inside the file" : "") +
           " (the old layout records no MD5 to check the audio against, nor where its last frame ends)" +
           LeftoverNote(r.layout);
  }
  return SoundLine(r) + LeftoverNote(r.layout);
}

// Why the module does not take a stream that is sound as far as it can be
// checked, told by its one problem: the first words, then the detail.
std::string NotTakenDetail(const VerifyResult& r, const VerifyProblem& p) {
  const std::string headline = Headline(r, p) + "; ";
  switch (p.code) {
    case VerifyProblemCode::kId3v2InFront:
      return headline + "a tag of " + Counted(p.to, "byte", "bytes") + "; stripped of it, the file plays" +
             LeftoverNote(r.layout);
    case VerifyProblemCode::kOffsetsWrap:
      return headline + "the stream passes 4 GiB at frame " + std::to_string(p.frame) +
             " (the module reads 32-bit offsets)";
    case VerifyProblemCode::kRejected:
      if (r.rejection && r.rejection->report.failure == ParseFailure::kBadVersion) {
        std::string detail = headline + "the module takes versions " + std::to_string(kMinVersion) + " to " +
                             std::to_string(kMaxVersion);
        if (r.header) {
          detail += "; its header: " + HeaderFigures(*r.header) + ", compression level " +
                    std::to_string(r.header->compressionLevel);
        }
        return detail;
      }
      break;
    default:
      break;
  }
  return HeadlineAndDetail(r, p);
}

// Why the module does not take a stream, on the line: what to do about it.
std::string NotTakenLine(const VerifyResult& r, const VerifyProblem& p) {
  switch (p.code) {
    case VerifyProblemCode::kId3v2InFront:
      return std::string("an ID3v2 tag in front; stripped of it, the file plays") +
             (r.md5 == Md5Status::kMatch ? "" : " (no MD5)");
    case VerifyProblemCode::kRejected:
      if (r.rejection && !r.rejectedBehindTag && r.rejection->report.failure == ParseFailure::kBadVersion) {
        return LineHeadline(r, p) + "; the player takes " + EncoderRelease(kMinVersion) + " to " +
               EncoderRelease(kMaxVersion);
      }
      break;
    default:
      break;
  }
  return LineHeadline(r, p);
}

// The detail of |p| on the line, after its first words: for a file that
// ends inside its header or seek table, what those words leave to say.
std::string CutOnce(const VerifyResult& r, const VerifyProblem& p) {
  if (p.code != VerifyProblemCode::kRejected || !r.rejection || r.rejectedBehindTag) return ProblemText(r, p);
  const ParseRejection& j = *r.rejection;
  const std::string holds = "it holds " + Counted(j.streamBytes, "byte", "bytes");
  switch (j.report.failure) {
    case ParseFailure::kHeaderEndsEarly:
      if (j.report.offset < 4) break;
      if (j.report.offset < 6) return holds + ", which end before the version";
      return holds + "; the read at byte " + std::to_string(j.base + j.report.offset) + " needs more";
    case ParseFailure::kSeekTableEndsEarly:
      return holds + "; the entry at byte " + std::to_string(j.base + j.report.offset) + " needs more";
    default:
      break;
  }
  return ProblemText(r, p);
}

// A file that is no APE file, on the line: what stands where a stream would
// start.
std::string NotApeLine(const VerifyResult& r) {
  if (r.layout && r.layout->id3v2Size != 0) return "an ID3v2 tag, then no 'MAC ' signature";
  return "no 'MAC ' signature at byte 0";
}

// "an ID3v2 tag of 10 bytes, then no 'MAC ' signature": what a file that is
// no APE file holds where a stream would start.
std::string NotApeDetail(const VerifyResult& r) {
  if (r.layout && r.layout->id3v2Size != 0) {
    return "an ID3v2 tag of " + Counted(r.layout->id3v2Size, "byte", "bytes") + ", then no 'MAC ' signature";
  }
  return "no 'MAC ' signature at byte 0, nor a stream's descriptor and header behind it";
}

// The problem a damaged file is told by (a file cut short before the
// frames it cuts), and how many more there are that neither follow from it
// nor are the MD5 told beside it.
struct Lead {
  const VerifyProblem* main;
  bool cut;
  bool md5Beside;  // an MD5 that does not match, told after the main problem
  size_t more;
};

Lead LeadOf(const VerifyResult& r) {
  const auto truncated = std::find_if(r.problems.begin(), r.problems.end(), [](const VerifyProblem& p) {
    return p.code == VerifyProblemCode::kTruncated;
  });
  const auto shortRead = std::find_if(r.problems.begin(), r.problems.end(), [](const VerifyProblem& p) {
    return p.code == VerifyProblemCode::kShortRead;
  });
  Lead lead;
  lead.cut = truncated != r.problems.end();
  lead.main = lead.cut ? &*truncated : shortRead != r.problems.end() ? &*shortRead : &r.problems.front();
  lead.more = r.problems.size() - 1;
  if (lead.cut) lead.more -= std::count_if(r.problems.begin(), r.problems.end(), FollowsTruncation);
  lead.md5Beside = r.md5 == Md5Status::kMismatch && lead.main->code != VerifyProblemCode::kMd5Mismatch;
  if (lead.md5Beside) --lead.more;
  return lead;
}

// The main problem first, how the audio's MD5 stands whatever else is
// wrong (a damaged tag leaves the stream as it was), the main problem's
// detail, and how many more problems there are.
std::string DamagedDetail(const VerifyResult& r) {
  const Lead lead = LeadOf(r);
  std::string text = Headline(r, *lead.main);
  if (r.md5 == Md5Status::kMatch) text += ", the audio is intact (its MD5 matches)";
  if (lead.md5Beside) text += ", and the audio or its tables differ from what was encoded (the MD5 does not match)";
  text += "; " + (lead.cut ? TruncationDetail(r) : CutOnce(r, *lead.main));
  if (lead.more > 0) text += " (and " + Counted(lead.more, "more problem", "more problems") + ")";
  return text;
}

// A damaged file on the line: the main problem's first words, how the
// audio's MD5 stands, and how many more problems --layout lists.
std::string DamagedLine(const VerifyResult& r) {
  const Lead lead = LeadOf(r);
  std::string text = LineHeadline(r, *lead.main);
  if (r.md5 == Md5Status::kMatch) text += "; the audio is intact";
  if (lead.md5Beside) text += "; the MD5 does not match";
  if (lead.more > 0) text += " (and " + std::to_string(lead.more) + " more)";
  return text;
}

// The line's words after the verdict: the first words of DetailText.
std::string LineWords(const VerifyResult& r) {
  if (r.readFault) return DetailText(r);
  if (r.problems.empty()) return SoundLine(r);
  switch (r.verdict) {
    case Verdict::kNotTaken: return NotTakenLine(r, r.problems.front());
    case Verdict::kDamaged: return DamagedLine(r);
    case Verdict::kNotApe: return NotApeLine(r);
    // The system's reason a file cannot be read, and the memory a file's
    // tables want: short already.
    default: return DetailText(r);
  }
}

Json HeaderJson(const HeaderFields& h) {
  Json j;
  j["version"] = h.version;
  j["compressionLevel"] = h.compressionLevel;
  j["formatFlags"] = h.formatFlags;
  j["channels"] = h.channels;
  j["sampleRateHz"] = h.sampleRate;
  j["bitsPerSample"] = h.bitsPerSample != 0 ? Json(h.bitsPerSample) : Json(nullptr);
  j["frames"] = h.frames;
  return j;
}

}  // namespace

const char* VerdictText(Verdict v) { return WordsOf(v).text; }

const char* VerdictKey(Verdict v) { return WordsOf(v).key; }

const char* Md5StatusKey(Md5Status status) {
  switch (status) {
    case Md5Status::kUnchecked: return "unchecked";
    case Md5Status::kMatch: return "match";
    case Md5Status::kMismatch: return "mismatch";
    case Md5Status::kNone: return "none";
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

std::string ProblemText(const VerifyResult& r, const VerifyProblem& p) { return ProblemWordsOf(r, p).text; }

std::string ProblemCheck(const VerifyResult& r, const VerifyProblem& p) { return ProblemWordsOf(r, p).check; }

Json ProblemJson(const VerifyResult& r, const VerifyProblem& p) {
  const ProblemWords w = ProblemWordsOf(r, p);
  Json j;
  j["check"] = w.check;
  j["message"] = w.text;
  j["offsetBytes"] = w.offset ? Json(*w.offset) : Json(nullptr);
  return j;
}

std::string DetailText(const VerifyResult& r) {
  // A failed read's reason and offset: nothing else of the file is told.
  if (r.readFault) return ReadFaultText(*r.readFault);
  if (r.problems.empty()) return SoundDetail(r);
  switch (r.verdict) {
    case Verdict::kCannotRead: {
      // A file that did not open tells the system's reason alone.
      const VerifyProblem& p = r.problems.back();
      return p.code == VerifyProblemCode::kOpen && p.failure ? OpenProblemText(*p.failure) : ProblemText(r, p);
    }
    case Verdict::kNotTaken: return NotTakenDetail(r, r.problems.front());
    case Verdict::kDamaged: return DamagedDetail(r);
    case Verdict::kNotApe: return NotApeDetail(r);
    default: return HeadlineAndDetail(r, r.problems.front());
  }
}

std::string VerdictLine(const VerifyResult& r) {
  const std::string words = LineWords(r);
  return std::string(WordsOf(r.verdict).line) + (r.verdict == Verdict::kOk ? " (" + words + ")" : ": " + words);
}

void PrintResult(const VerifyResult& r, bool layout, bool first) {
  std::string out;
  if (layout && !first) out += "\n";
  out += ShownName(r.file) + ": " + VerdictLine(r) + "\n";
  Emit(out);
  if (!layout) return;
  // What the line leaves out, whole, as the JSON document's message has it.
  if (const std::string detail = DetailText(r); detail != LineWords(r)) Emit("  detail: " + detail + "\n");
  if (r.problems.size() > 1) {
    for (const VerifyProblem& p : r.problems) Emit("  problem: " + ProblemText(r, p) + "\n");
  }
  if (r.layout && !r.layout->parts.empty()) PrintLayout(*r.layout, "  ");
}

void WriteResultJson(JsonDocument& doc, const VerifyResult& r) {
  doc.BeginFile();
  doc.FileMember(r.file);
  doc.Member("verdict", VerdictKey(r.verdict));
  doc.Member("message", DetailText(r));
  doc.Member("fileBytes", r.fileBytes);
  doc.Member("streamOffsetBytes", r.streamOffset);
  doc.Member("frames", r.frames ? Json(*r.frames) : Json(nullptr));
  doc.Member("audioLengthSeconds", r.totalBlocks && r.header ? BlocksAsSecondsJson(*r.totalBlocks, r.header->sampleRate)
                                                            : Json(nullptr));
  doc.Member("stream", r.header ? HeaderJson(*r.header) : Json(nullptr));
  Json m;
  m["status"] = Md5StatusKey(r.md5);
  m["storedMd5"] = r.header && r.header->storedMd5 ? Json(HexBytes(r.header->storedMd5->data(), 16, "")) : Json(nullptr);
  m["computedMd5"] = r.computedMd5 ? Json(HexBytes(r.computedMd5->data(), 16, "")) : Json(nullptr);
  doc.Member("md5", m);
  doc.Member("layout", r.layout ? LayoutJson(*r.layout) : Json(nullptr));
  Json problems = Json::array();
  for (const VerifyProblem& p : r.problems) problems.push_back(ProblemJson(r, p));
  if (r.readFault) problems.push_back(FailureJson(ReadFailure(*r.readFault)));
  doc.Member("problems", problems);
  doc.Member("ok", IsSound(r.verdict));
  doc.EndFile();
}
