// verify's line over results made by hand, one of each verdict and each
// reason, with figures as wide as a stream's can be: the line after the
// file's name fits a terminal of 80 columns, whatever the name.
#include "tools/apedemux/render/verify_output.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A name far wider than a terminal: the line's words are counted after it.
const std::string kLongName = std::string(200, 'n') + ".ape";

// Offsets and sizes past 1 TB, frame numbers near the most a stream holds.
constexpr uint64_t kFar = 1234567890123;
constexpr uint32_t kLastFrame = 134217726;

struct LineCase {
  std::string name;
  VerifyResult result;
  std::string verdict;  // the line's first words
};

HeaderFields WideHeader(uint16_t version) {
  HeaderFields h;
  h.version = version;
  h.compressionLevel = 5000;
  h.channels = 32;
  h.sampleRate = 44100;
  h.bitsPerSample = 32;
  h.frames = kLastFrame + 1;
  return h;
}

// What every file with a stream shows: its size, its header, the bytes
// after the stream that belong to nothing.
VerifyResult WithStream(Verdict v, Md5Status md5, uint16_t version = 3990) {
  VerifyResult r;
  r.file = kLongName;
  r.verdict = v;
  r.fileBytes = kFar;
  r.header = WideHeader(version);
  r.frames = kLastFrame + 1;
  // The largest frames at 44.1 kHz: nearly a million hours.
  r.totalBlocks = uint64_t{kLastFrame + 1} * 1179648;
  r.header->sampleRate = 44100;
  r.md5 = md5;
  FileLayout layout;
  layout.fileSize = kFar;
  LayoutPart other;
  other.kind = PartKind::kOtherBytes;
  other.offset = kFar - 999999;
  other.size = 999999;
  layout.parts.push_back(other);
  r.layout = layout;
  return r;
}

VerifyProblem Problem(VerifyProblemCode code) {
  VerifyProblem p;
  p.code = code;
  p.offset = kFar;
  p.frame = kLastFrame;
  p.at = kFar;
  p.to = kFar + 999999;
  p.end = kFar + 1999999;
  p.tableBytes = kFar;
  p.found = 0x20424D41;
  p.error = ErrorNumber{ENOENT, 0};
  return p;
}

ParseRejection Rejection(ParseFailure why, uint64_t offset = 2) {
  ParseRejection j;
  j.report.failure = why;
  j.report.offset = offset;
  j.report.frame = kLastFrame;
  j.base = kFar;
  j.streamBytes = kFar;
  j.version = 3990;
  j.frames = kLastFrame + 1;
  j.seekTableEntries = kLastFrame;
  j.frameOffset = 4000000000u;
  j.previousOffset = 4100000000u;
  return j;
}

VerifyResult Rejected(Verdict v, const ParseRejection& j) {
  VerifyResult r = WithStream(v, Md5Status::kUnchecked, j.version);
  r.problems = {Problem(VerifyProblemCode::kRejected)};
  r.rejection = j;
  return r;
}

VerifyResult Damaged(VerifyProblemCode code, Md5Status md5 = Md5Status::kUnchecked) {
  VerifyResult r = WithStream(Verdict::kDamaged, md5);
  r.problems = {Problem(code)};
  return r;
}

std::vector<LineCase> LineCases() {
  std::vector<LineCase> cases;
  const auto add = [&cases](const std::string& name, const VerifyResult& r, const std::string& verdict) {
    cases.push_back({name, r, verdict});
  };
  add("ok", WithStream(Verdict::kOk, Md5Status::kMatch), "ok (");
  add("no MD5", WithStream(Verdict::kNoMd5, Md5Status::kNone), "no MD5 (old layout): ");

  // Not taken: a tag in front of a sound stream of either layout, a
  // version outside the module's, also behind a tag, a stream past 4 GiB.
  for (const Md5Status md5 : {Md5Status::kMatch, Md5Status::kNone}) {
    VerifyResult r = WithStream(Verdict::kNotTaken, md5);
    VerifyProblem front = Problem(VerifyProblemCode::kId3v2InFront);
    front.to = kFar;
    r.problems = {front};
    add(std::string("ID3v2 in front, MD5 ") + Md5StatusKey(md5), r, "not taken: ");
  }
  for (const uint16_t version : {uint16_t{3800}, uint16_t{3921}, uint16_t{65535}}) {
    ParseRejection j = Rejection(ParseFailure::kBadVersion);
    j.version = version;
    add("version " + std::to_string(version), Rejected(Verdict::kNotTaken, j), "not taken: ");
    ParseRejection tag = Rejection(ParseFailure::kBadSignature);
    tag.id3v2InFront = kFar;
    VerifyResult behind = Rejected(Verdict::kNotTaken, tag);
    behind.rejectedBehindTag = j;
    add("version " + std::to_string(version) + " behind an ID3v2 tag", behind, "not taken: ");
  }
  {
    VerifyResult r = WithStream(Verdict::kNotTaken, Md5Status::kUnchecked);
    r.problems = {Problem(VerifyProblemCode::kOffsetsWrap)};
    add("offsets wrap", r, "not taken: ");
  }

  // Damaged: each problem a stream's check finds, each as the line's lead.
  const VerifyProblemCode streamProblems[] = {
      VerifyProblemCode::kFrameDataStart,    VerifyProblemCode::kFramePastEnd,
      VerifyProblemCode::kFrameDataLength,   VerifyProblemCode::kFramePastFrameData,
      VerifyProblemCode::kLastFrameMissing,  VerifyProblemCode::kMd5Mismatch,
      VerifyProblemCode::kShortRead,         VerifyProblemCode::kSignatureDamaged,
      VerifyProblemCode::kZeroedStart,       VerifyProblemCode::kId3v2Cut,
      VerifyProblemCode::kId3v2Alone,        VerifyProblemCode::kId3v2SizePastEnd,
      VerifyProblemCode::kSeekTablePastEnd,
  };
  for (const VerifyProblemCode code : streamProblems) {
    VerifyResult r = Damaged(code, code == VerifyProblemCode::kMd5Mismatch ? Md5Status::kMismatch : Md5Status::kUnchecked);
    add("problem " + ProblemCheck(r, r.problems.front()) + " " + std::to_string(static_cast<int>(code)), r,
        "DAMAGED: ");
  }
  {
    // Cut short by nearly all of it, the frames it cuts counted in it.
    VerifyResult r = Damaged(VerifyProblemCode::kTruncated);
    r.fileBytes = 1000000;
    r.layout->declaredEnd = kFar;
    r.layout->truncatedBy = kFar - 1000000;
    r.problems.insert(r.problems.begin(), Problem(VerifyProblemCode::kFramePastEnd));
    add("truncated", r, "DAMAGED: ");
    r.problems.push_back(Problem(VerifyProblemCode::kLastFrameMissing));
    add("truncated, and more", r, "DAMAGED: ");
  }
  // Each tag problem: beside an intact audio and with more problems, or
  // beside an MD5 that does not match.
  for (int code = 0; code <= static_cast<int>(TagProblemCode::kSecondStream); ++code) {
    for (const Md5Status md5 : {Md5Status::kMatch, Md5Status::kMismatch}) {
      VerifyResult r = Damaged(VerifyProblemCode::kTag, md5);
      TagProblem tag;
      tag.code = static_cast<TagProblemCode>(code);
      tag.at = kFar;
      tag.otherAt = kFar + 1;
      tag.key = std::string(300, 'k');
      r.problems.front().tag = tag;
      for (int i = 0; i < 99; ++i) r.problems.push_back(r.problems.front());
      if (md5 == Md5Status::kMismatch) r.problems.push_back(Problem(VerifyProblemCode::kMd5Mismatch));
      add("tag problem " + std::to_string(code) + ", MD5 " + Md5StatusKey(md5), r, "DAMAGED: ");
    }
  }
  // Each reason of the parse to turn a stream down, at byte 0 and behind
  // an ID3v2 tag; the header cut before the signature, in the version, in
  // the header.
  for (int why = 0; why <= static_cast<int>(ParseFailure::kNoExtraDataBuffer); ++why) {
    const ParseFailure failure = static_cast<ParseFailure>(why);
    if (failure == ParseFailure::kBadVersion || failure == ParseFailure::kBadSignature) continue;
    for (const uint64_t offset : {uint64_t{2}, uint64_t{5}, kFar}) {
      if (offset != 2 && failure != ParseFailure::kHeaderEndsEarly) continue;
      const std::string name = "rejected " + std::to_string(why) + " at " + std::to_string(offset);
      add(name, Rejected(Verdict::kDamaged, Rejection(failure, offset)), "DAMAGED: ");
      ParseRejection tag = Rejection(ParseFailure::kBadSignature);
      tag.id3v2InFront = kFar;
      VerifyResult behind = Rejected(Verdict::kDamaged, tag);
      behind.rejectedBehindTag = Rejection(failure, offset);
      add(name + " behind an ID3v2 tag", behind, "DAMAGED: ");
    }
  }

  // No APE file: nothing of a stream, an ID3v2 tag and nothing behind it.
  {
    VerifyResult r = Rejected(Verdict::kNotApe, Rejection(ParseFailure::kBadSignature));
    add("no signature", r, "not an APE file: ");
    r.layout->id3v2Size = kFar;
    r.rejection->id3v2InFront = kFar;
    r.rejectedBehindTag = Rejection(ParseFailure::kBadSignature);
    add("an ID3v2 tag, then no signature", r, "not an APE file: ");
  }

  // Cannot read: a read that fails, each open refused, each walk's problem.
  {
    VerifyResult r = WithStream(Verdict::kCannotRead, Md5Status::kUnchecked);
    r.readFault = ReadFault{kFar, EIO};
    add("read fault", r, "cannot read: ");
  }
  for (int open = 0; open <= static_cast<int>(OpenProblem::kSpecialFile); ++open) {
    VerifyResult r;
    r.file = kLongName;
    r.verdict = Verdict::kCannotRead;
    VerifyProblem p = Problem(VerifyProblemCode::kOpen);
    Failure f = CodedFailure(open >= static_cast<int>(OpenProblem::kStandardInput) ? FailureCode::kNotSeekable
                                                                                    : FailureCode::kOpen);
    f.open = static_cast<OpenProblem>(open);
    f.error = ErrorNumber{open == 0 ? ENOENT : EACCES, 0};
    p.failure = f;
    r.problems = {p};
    add("open refused " + std::to_string(open), r, "cannot read: ");
  }
  for (const VerifyProblemCode code : {VerifyProblemCode::kCannotList, VerifyProblemCode::kCannotEnter,
                                       VerifyProblemCode::kCannotExamine, VerifyProblemCode::kDanglingLink}) {
    VerifyResult r;
    r.file = kLongName;
    r.verdict = Verdict::kCannotRead;
    r.problems = {Problem(code)};
    r.problems.front().error = ErrorNumber{ELOOP, 0};
    add("walk " + std::to_string(static_cast<int>(code)), r, "cannot read: ");
  }

  // Cannot check: the memory its tables need, told or not.
  for (const bool told : {true, false}) {
    VerifyResult r;
    r.file = kLongName;
    r.verdict = Verdict::kCannotCheck;
    r.problems = {Problem(VerifyProblemCode::kNoMemory)};
    if (!told) r.problems.front().tableBytes.reset();
    add(std::string("no memory, ") + (told ? "told" : "not told"), r, "cannot check: ");
  }
  return cases;
}

TEST(VerifyLine, FitsEightyColumnsAfterTheName) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    const std::string line = VerdictLine(c.result); printf("%3zu %s\n", line.size(), line.c_str());
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.rfind(c.verdict, 0), 0u) << line;
    // Words follow the verdict: no reason is left empty.
    EXPECT_GT(line.size(), c.verdict.size() + 1) << line;
  }
}

}  // namespace
