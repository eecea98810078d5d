#include "tools/apedemux/check/verify_check.h"

#include <algorithm>
#include <cstring>

#include "ape/byte_reader.h"
#include "ape/stream_header.h"
#include "tools/apedemux/check/file_layout.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/stream_front.h"
#include "tools/apedemux/platform/durable_file.h"
#include "tools/md5/stream_md5.h"

namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// The check of an open file; a read that failed on the way is not yet looked
// at.
VerifyResult CheckSession(const std::string& file, FileSession& session, const std::atomic<bool>& stop,
                          TableBudget* budget, TableBudget::Share* share);

VerifyProblem Problem(VerifyProblemCode code, std::optional<uint64_t> offset) {
  VerifyProblem p;
  p.code = code;
  p.offset = offset;
  return p;
}

// The frames against the stream, one at a time as they are made: every one
// inside it, and inside the frame data the descriptor declares. Whether the
// file holds the whole stream is the layout's to say. The stream starts at
// byte |base| of the file (past an ID3v2 tag in front) and |streamSize|
// counts from there; every byte named is the file's, as in the layout. |s|
// holds the header's fields, set before the first frame is given (the walk
// sets them before it reads the seek table), and outlives the check.
class FrameChecks {
 public:
  FrameChecks(const APEStreamInfo& s, uint64_t base, uint64_t streamSize)
      : s_(s), base_(base), streamSize_(streamSize) {}

  void Frame(uint32_t i, const APEFrameEntry& e) {
    if (i == 0) {
      last_ = s_.totalFrames - 1;
      recorded_ = RecordedFrameDataLength(s_);
    }
    const uint64_t stored = StoredOffset(e);
    // Every frame but the last is read whole, up to the 4-byte grid point
    // after the next frame's offset; a frame the file does not hold cannot
    // be read. The last one ends where the frame data does, when the
    // descriptor records that end past its start (else its size is a bound,
    // not its end).
    const uint64_t position = static_cast<uint64_t>(e.position);
    uint64_t end = position + e.size;
    bool bounded = true;
    if (i == last_) {
      lastStored_ = stored;
      const uint64_t dataEnd = uint64_t{s_.firstFramePosition} + recorded_.value_or(0);
      bounded = recorded_.value_or(0) != 0 && dataEnd > stored;
      end = std::min(end, dataEnd);
    }
    if (bounded && end > streamSize_) {
      VerifyProblem p = Problem(VerifyProblemCode::kFramePastEnd, base_ + position);
      p.frame = i;
      p.at = base_ + position;
      p.to = base_ + end;
      p.end = base_ + streamSize_;
      pastEnd_.push_back(p);
    }
    if (recorded_.value_or(0) != 0) {
      const uint64_t dataEnd = DeclaredFirstFrame(s_) + *recorded_;
      if (stored >= dataEnd) {
        VerifyProblem p = Problem(VerifyProblemCode::kFramePastFrameData, base_ + stored);
        p.frame = i;
        p.at = base_ + stored;
        p.end = base_ + dataEnd;
        pastData_.push_back(p);
      }
    }
  }

  // What the frames showed, once every one was given: where the frame data
  // starts, the frames past the end of the file, then where the frame data
  // ends: the descriptor says so from version 3980 on; before, the frames
  // run up to the terminating data at the end of the file.
  std::vector<VerifyProblem> Problems() {
    std::vector<VerifyProblem> problems;
    const uint32_t n = s_.totalFrames;
    if (n == 0) return problems;
    const uint64_t fileEnd = base_ + streamSize_;
    const uint64_t first = DeclaredFirstFrame(s_);
    if (first >= streamSize_) {
      VerifyProblem p = Problem(VerifyProblemCode::kFrameDataStart, base_ + first);
      p.at = base_ + first;
      p.end = fileEnd;
      problems.push_back(p);
    }
    problems.insert(problems.end(), pastEnd_.begin(), pastEnd_.end());
    const std::optional<uint64_t> length = RecordedFrameDataLength(s_);
    if (length) {
      if (*length == 0) {
        VerifyProblem p = Problem(VerifyProblemCode::kFrameDataLength, base_ + kFrameDataLengthOffset);
        p.frame = n;
        problems.push_back(p);
      }
      problems.insert(problems.end(), pastData_.begin(), pastData_.end());
    } else {
      const uint64_t dataEnd =
          s_.terminatingDataLength <= streamSize_ ? streamSize_ - s_.terminatingDataLength : 0;
      if (lastStored_ >= dataEnd) {
        VerifyProblem p = Problem(VerifyProblemCode::kLastFrameMissing, base_ + lastStored_);
        p.frame = n - 1;
        p.at = base_ + lastStored_;
        p.end = base_ + dataEnd;
        problems.push_back(p);
      }
    }
    return problems;
  }

 private:
  const APEStreamInfo& s_;
  uint64_t base_;
  uint64_t streamSize_;
  uint32_t last_ = 0;
  std::optional<uint64_t> recorded_;
  uint64_t lastStored_ = 0;
  std::vector<VerifyProblem> pastEnd_, pastData_;
};

// The frames of a frame table the parse built, checked as the walk checks
// them.
std::vector<VerifyProblem> CheckFrameTable(const APEStreamInfo& s, uint64_t base, uint64_t streamSize) {
  FrameChecks checks(s, base, streamSize);
  for (uint32_t i = 0; i < s.totalFrames; ++i) checks.Frame(i, s.frames[i]);
  return checks.Problems();
}

// The header fields of |s|, with the stored MD5 of the new layout.
HeaderFields HeaderFieldsOf(const APEStreamInfo& s) {
  HeaderFields h;
  h.version = static_cast<uint16_t>(s.version);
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
// for the layout the version, read unsigned, selects (of the old layout,
// what it stores: no bit depth); nothing when the file ends before them.
std::optional<HeaderFields> ReadHeaderFields(StreamView& view) {
  const std::optional<StreamFront> front = ReadStreamFront(view.file(), view.base());
  if (!front) return std::nullopt;
  return ::HeaderFieldsOf(*front);
}

// Reads bytes |from| to |to| of the file into |md5|, when given, through
// |buffer| (or in place, FileStream::ReadInPlace). A read that comes back short, the system failing none, found the
// end of the file: a truncation, in |failure|; false then, and when stopped.
// A read the system failed is the stream's fault(), which VerifyStream
// looks at.
bool ReadRange(FileStream& file, uint64_t from, uint64_t to, ReadBuffer& buffer, Md5* md5,
               std::optional<VerifyProblem>* failure, const std::atomic<bool>& stop) {
  // Steps that end at multiples of 1 GiB in the file: a count that a
  // size_t holds on every build, and the pass's windows kept whole.
  constexpr uint64_t kStepBytes = uint64_t{1} << 30;
  for (uint64_t at = from; at < to;) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kStepBytes - at % kStepBytes, to - at));
    // A short count leaves |md5| with bytes that may not be the file's, and
    // the check drops it.
    const size_t got = file.ReadInPlace(at, want, buffer, stop, [md5](const uint8_t* bytes, size_t count) {
      if (md5 != nullptr) md5->Update(bytes, count);
    });
    if (got != want) {
      if (stop.load(std::memory_order_relaxed)) return false;
      // The bytes asked for: the buffer's length that holds the end.
      VerifyProblem p = Problem(VerifyProblemCode::kShortRead, at + got);
      p.at = from + (at + got - from) / buffer.size() * buffer.size();
      p.to = std::min<uint64_t>(p.at + buffer.size(), to);
      p.end = at + got;
      *failure = p;
      return false;
    }
    at += got;
  }
  return true;
}

// The stored MD5 against the stream's bytes, read once front to back in the
// order the digest takes them. A read that comes back short is the file's
// end, in |failure|.
void CheckMd5(const APEStreamInfo& s, const StreamView& view, VerifyResult* r, std::optional<VerifyProblem>* failure,
              const std::atomic<bool>& stop) {
  const uint32_t held = s.seekTable != nullptr ? SeekTableEntryCount(s) : 0;
  const auto pieces = StreamMd5Pieces(StreamLengthsOf(s), held);
  if (!pieces) return;
  Md5 md5;
  ReadBuffer& buffer = ThreadReadBuffer();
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
  r->md5 = std::equal(r->computedMd5->begin(), r->computedMd5->end(), s.md5) ? Md5Status::kMatch : Md5Status::kMismatch;
}

// Everything verify checks of a stream that parses: its frames, the file
// around it, its tags and its MD5. Sets the verdict as if the module took it.
// |frameProblems| are what the frames showed (FrameChecks).
void CheckStream(const APEStreamInfo& s, StreamView& view, std::vector<VerifyProblem> frameProblems, VerifyResult* r,
                 const std::atomic<bool>& stop) {
  r->header = HeaderFieldsOf(s);
  r->frames = s.totalFrames;
  r->totalBlocks = s.totalBlockCount;
  r->streamOffset = view.base();
  r->layout = ReadLayout(view, &s);
  const FileLayout& layout = *r->layout;
  r->problems = std::move(frameProblems);
  if (layout.truncatedBy != 0) r->problems.push_back(Problem(VerifyProblemCode::kTruncated, layout.fileSize));
  for (const LayoutPart& p : layout.parts) {
    if (!p.problem) continue;
    VerifyProblem tag = Problem(VerifyProblemCode::kTag, p.offset);
    tag.tag = p.problem;
    r->problems.push_back(tag);
  }
  std::optional<VerifyProblem> readFailure;
  if (s.version < kFirstNewLayoutVersion) {
    r->md5 = Md5Status::kNone;
  } else if (layout.truncatedBy == 0) {
    CheckMd5(s, view, r, &readFailure, stop);
  }
  // Every byte is read once, so that a read that fails anywhere is seen:
  // those the digest did not take, or, without a digest, the whole file.
  if (!readFailure && !stop.load(std::memory_order_relaxed)) {
    ReadBuffer& buffer = ThreadReadBuffer();
    FileStream& file = view.file();
    if (r->computedMd5 && layout.declaredEnd) {
      if (ReadRange(file, 0, view.base(), buffer, nullptr, &readFailure, stop)) {
        ReadRange(file, *layout.declaredEnd, file.size(), buffer, nullptr, &readFailure, stop);
      }
    } else {
      ReadRange(file, 0, file.size(), buffer, nullptr, &readFailure, stop);
    }
  }
  if (r->md5 == Md5Status::kMismatch) r->problems.push_back(Problem(VerifyProblemCode::kMd5Mismatch, std::nullopt));
  if (readFailure) r->problems.push_back(*readFailure);
  if (!r->problems.empty()) {
    r->verdict = Verdict::kDamaged;
  } else {
    r->verdict = r->md5 == Md5Status::kNone ? Verdict::kNoMd5 : Verdict::kOk;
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

// What the tables that found no memory need, when the parse told.
std::optional<uint64_t> TableBytesNeeded(FileSession& session) {
  const CoreParse* p = session.parse();
  if (p != nullptr && p->report().failure == ParseFailure::kBadSignature && session.ParseBehindTag() != nullptr) {
    p = session.ParseBehindTag();
  }
  if (p == nullptr || p->report().failure != ParseFailure::kOutOfMemory) return std::nullopt;
  const APEStreamInfo& s = p->info();
  return uint64_t{s.totalFrames} * sizeof(APEFrameEntry) + s.seekTableLength;
}

}  // namespace

VerifyResult CannotCheck(const std::string& file, std::optional<uint64_t> tableBytes) {
  VerifyResult r;
  r.file = file;
  r.verdict = Verdict::kCannotCheck;
  VerifyProblem p = Problem(VerifyProblemCode::kNoMemory, std::nullopt);
  p.tableBytes = tableBytes;
  r.problems.push_back(p);
  return r;
}

VerifyResult Unexamined(const WalkEntry& e) {
  VerifyResult r;
  r.file = e.path;
  r.verdict = Verdict::kCannotRead;
  VerifyProblem p = Problem(VerifyProblemCode::kCannotList, std::nullopt);
  switch (e.kind) {
    case WalkKind::kCannotList: break;
    case WalkKind::kCannotEnter: p.code = VerifyProblemCode::kCannotEnter; break;
    case WalkKind::kCannotExamine: p.code = VerifyProblemCode::kCannotExamine; break;
    case WalkKind::kDanglingLink: p.code = VerifyProblemCode::kDanglingLink; break;
    case WalkKind::kFile:
    case WalkKind::kNoApeFiles: break;
  }
  p.error = ErrorNumberOf(e.error);
  r.problems.push_back(p);
  return r;
}

VerifyResult VerifyFile(const std::string& file, const std::atomic<bool>& stop, TableBudget* budget,
                        std::atomic<uint64_t>* bytesRead, bool identify) {
  WalkEntry named;
  named.path = file;
  return VerifyFile(named, stop, budget, bytesRead, identify);
}

namespace {

// A read that Claim let start, said ended however the check ends.
class ClaimedRead {
 public:
  ClaimedRead(const FileClaim& claim, const OpenedFile& file) : claim_(claim), file_(file) {}
  ~ClaimedRead() {
    if (claim_.checks != nullptr) claim_.checks->Ended(claim_.index, file_, false);
  }
  ClaimedRead(const ClaimedRead&) = delete;
  ClaimedRead& operator=(const ClaimedRead&) = delete;
  // Whether the read's bytes are the run's for the file.
  bool End(bool complete) {
    const bool counts = claim_.checks->Ended(claim_.index, file_, complete);
    claim_.checks = nullptr;
    return counts;
  }

 private:
  FileClaim claim_;
  OpenedFile file_;
};

}  // namespace

VerifyResult VerifyFile(const WalkEntry& entry, const std::atomic<bool>& stop, TableBudget* budget,
                        std::atomic<uint64_t>* bytesRead, bool identify, FileClaim claim) {
  const std::string& file = entry.path;
  OpenRefusal refusal;
  std::unique_ptr<FileStream> stream = OpenWalkedFile(entry, &refusal);
  if (stream == nullptr) {
    VerifyResult r;
    r.file = file;
    r.verdict = Verdict::kCannotRead;
    VerifyProblem p = Problem(VerifyProblemCode::kOpen, std::nullopt);
    p.failure = OpenFailure(refusal);
    r.problems.push_back(p);
    return r;
  }
  std::optional<OpenedFile> opened;
  if (const NodeIdentity id = stream->identity(); id.known) opened = OpenedFile{id.volume, id.index, id.names};
  std::atomic<bool> abandon{false};
  std::optional<ClaimedRead> claimed;
  if (claim.checks != nullptr && opened) {
    switch (claim.checks->Claim(claim.index, file, *opened, &abandon)) {
      case SameFileChecks::Claimed::kShared: {
        VerifyResult shared;
        shared.file = file;
        shared.opened = opened;
        return shared;
      }
      case SameFileChecks::Claimed::kRead:
        claimed.emplace(claim, *opened);
        stream->AbandonWhen(&abandon);
        break;
      case SameFileChecks::Claimed::kReadUnclaimed: break;
    }
  }
  // The time of the file opened, before any of it is read: a write after
  // that shows in the next run's time. Asked by its name only where the
  // open does not tell it.
  std::optional<int64_t> modified;
  if (identify) modified = stream->modifiedNs() ? stream->modifiedNs() : ModifiedNanoseconds(file);
  const uint64_t before = bytesRead != nullptr ? bytesRead->load() : 0;
  stream->CountReadsIn(bytesRead);
  if (identify) stream->HashWhole();
  VerifyResult r = VerifyStream(file, std::move(stream), stop, budget);
  if (r.wholeHash) r.modifiedNs = modified;
  if (!r.modifiedNs) r.wholeHash.reset();
  r.opened = opened;
  if (claimed && !claimed->End(r.verdict != Verdict::kCannotCheck) && bytesRead != nullptr) bytesRead->store(before);
  return r;
}

VerifyResult VerifyStream(const std::string& file, std::unique_ptr<FileStream> stream, const std::atomic<bool>& stop,
                          TableBudget* budget) {
  // Declared before the session, so that the tables are gone when the share
  // is given back.
  TableBudget::Share share;
  FileSession session;
  session.Adopt(std::move(stream));
  VerifyResult r = CheckSession(file, session, stop, budget, &share);
  r.wholeHash = session.file().WholeHash(stop);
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

// Whether the tables of |session| find memory: beside other checks, or else
// once more alone, when |budget| (null: the caller holds it all) gives
// |share| the whole of it.
bool TablesFindMemory(FileSession& session, const std::atomic<bool>& stop, TableBudget* budget,
                      TableBudget::Share* share) {
  if (!TablesOutOfMemory(session)) return true;
  if (budget == nullptr) return false;
  share->Release();
  *share = budget->TakeAll(stop);
  session.ForgetParses();
  return !TablesOutOfMemory(session);
}

// The module plays no file with a tag in front; the stream behind it, checked
// all the same, its MD5 too, is not taken when it is sound.
void NotTakenForTagInFront(VerifyResult* r) {
  if (!IsSound(r->verdict)) return;
  r->verdict = Verdict::kNotTaken;
  VerifyProblem inFront = Problem(VerifyProblemCode::kId3v2InFront, uint64_t{0});
  inFront.to = r->streamOffset;
  r->problems.push_back(inFront);
}

// The stream behind an ID3v2 tag in front of a file whose own signature the
// parse turned down: true when it parses, and |*r| is its check; else the
// rejection of that stream, when there is one, joins |*r|.
bool CheckBehindTag(FileSession& session, const std::atomic<bool>& stop, VerifyResult* r) {
  CoreParse* behind = session.ParseBehindTag();
  if (behind == nullptr) return false;
  if (!behind->ok()) {
    r->rejectedBehindTag = RejectionOf(*behind, *session.afterTag());
    return false;
  }
  r->problems.clear();
  r->rejection.reset();
  const APEStreamInfo& s = behind->info();
  StreamView& view = *session.afterTag();
  CheckStream(s, view, CheckFrameTable(s, view.base(), view.size()), r, stop);
  NotTakenForTagInFront(r);
  return true;
}

// The bytes of a file scanned for a stream behind an ID3v2 tag whose size
// runs past the end, and for a zeroed start.
constexpr uint64_t kScanBytes = uint64_t{16} << 20;

// Where, from byte |from| on, the first stream front that fits the file
// stands ("MAC " with a descriptor and header that fit); 0 when none does
// in the file's first kScanBytes.
uint64_t FittingStreamFrom(FileStream& file, uint64_t from) {
  const uint64_t limit = std::min(file.size(), kScanBytes);
  uint8_t b[4096];
  for (uint64_t at = from; at + kSignatureBytes <= limit;) {
    const size_t got = file.ReadAt(at, b, static_cast<size_t>(std::min<uint64_t>(sizeof b, limit - at)));
    if (got < kSignatureBytes) break;
    for (size_t i = 0; i + kSignatureBytes <= got; ++i) {
      if (std::memcmp(b + i, "MAC ", kSignatureBytes) != 0) continue;
      const std::optional<StreamFront> front = ReadStreamFront(file, at + i);
      if (front && FitsTheFile(*front, file.size() - (at + i))) return at + i;
    }
    at += got - (kSignatureBytes - 1);
  }
  return 0;
}

// A file that starts with an ID3v2 tag behind which no stream parses: the
// file ends inside the tag or where it ends, or the tag's size runs past
// the end while a stream stands behind the tag's header; else what stands
// behind the tag is told by its rejection.
void CheckTagWithoutStream(FileSession& session, uint64_t tag, VerifyResult* r) {
  FileStream& file = session.file();
  const uint64_t size = file.size();
  if (tag >= size) {
    const uint64_t stream = tag > size ? FittingStreamFrom(file, 10) : 0;
    VerifyProblem p = Problem(tag == size ? VerifyProblemCode::kId3v2Alone
                              : stream != 0 ? VerifyProblemCode::kId3v2SizePastEnd
                                            : VerifyProblemCode::kId3v2Cut,
                              tag == size ? size : 0);
    p.at = stream;
    p.to = tag;
    p.end = size;
    r->problems = {p};
    r->rejection.reset();
    r->verdict = Verdict::kDamaged;
    return;
  }
  // Behind the tag no stream at all, or one turned down for its version, or
  // a damaged one.
  const CoreParse* behind = session.ParseBehindTag();
  const ParseFailure why = behind != nullptr ? behind->report().failure : ParseFailure::kBadSignature;
  r->verdict = why == ParseFailure::kBadSignature ? Verdict::kNotApe
               : why == ParseFailure::kBadVersion ? Verdict::kNotTaken
                                                  : Verdict::kDamaged;
}

// A file without the signature at byte 0 nor an ID3v2 tag: the signature is
// damaged when the descriptor and header behind it fit the file, the start
// is zeroed when at least an old header's bytes from byte 0 are 0, and the
// file is no APE file otherwise.
void CheckWithoutSignature(FileSession& session, VerifyResult* r) {
  FileStream& file = session.file();
  const std::optional<StreamFront> front = ReadStreamFront(file, 0);
  if (front && FitsTheFile(*front, file.size())) {
    VerifyProblem p = Problem(VerifyProblemCode::kSignatureDamaged, uint64_t{0});
    p.found = front->signature;
    r->problems = {p};
    r->header = ::HeaderFieldsOf(*front);
    r->frames = front->fields.totalFrames;
    r->verdict = Verdict::kDamaged;
    return;
  }
  const uint64_t zeros = LeadingZeroBytes(file, kScanBytes);
  if (zeros >= kOldHeaderBytes) {
    VerifyProblem p = Problem(VerifyProblemCode::kZeroedStart, uint64_t{0});
    p.to = zeros;
    p.end = file.size();
    r->problems = {p};
    r->verdict = Verdict::kDamaged;
    return;
  }
  r->verdict = Verdict::kNotApe;
}

// Whether the seek table that the file ends inside is declared past the
// end rather than cut by it: it would start past the end, or its first
// entry, held, puts frame 0 elsewhere inside the file than the lengths do.
bool SeekTableDeclaredPastEnd(const APEStreamInfo& s, StreamView& view, VerifyProblem* p) {
  const uint64_t start = s.version >= kFirstNewLayoutVersion
                             ? std::max<uint64_t>(s.descriptorLength, kDescriptorBytes) + kNewHeaderBytes
                             : uint64_t{s.headerLength} +
                                   ((s.formatFlags & kFlagNoHeaderDataSkip) != 0 ? 0 : s.headerDataLength);
  const uint64_t size = view.size();
  uint8_t entry[4];
  bool past = start > size;
  if (!past && view.file().ReadAt(view.base() + start, entry, 4) == 4) {
    const uint64_t frame0 = LoadU32LE(entry);
    past = frame0 != DeclaredFirstFrame(s) && frame0 < size;
    p->found = static_cast<uint32_t>(frame0);
  }
  if (!past) return false;
  p->code = VerifyProblemCode::kSeekTablePastEnd;
  p->offset = view.base() + start;
  p->at = view.base() + start;
  p->to = view.base() + start + s.seekTableLength;
  p->end = view.base() + size;
  return true;
}

// What verify tells of a file whose stream the parse turned down: the
// rejection, and what the parse read before it stopped.
void CheckRejected(FileSession& session, const std::atomic<bool>& stop, VerifyResult* r) {
  CoreParse* parse = session.parse();
  const ParseFailure why = parse->report().failure;
  r->rejection = RejectionOf(*parse, session.whole());
  r->problems.push_back(Problem(VerifyProblemCode::kRejected, RejectionOffset(*r->rejection)));
  if (why == ParseFailure::kBadSignature && CheckBehindTag(session, stop, r)) return;
  r->layout = session.Layout(nullptr);
  if (why == ParseFailure::kBadSignature) {
    if (const std::optional<uint64_t> tag = Id3v2TagSize(session.file())) {
      CheckTagWithoutStream(session, *tag, r);
    } else {
      CheckWithoutSignature(session, r);
    }
    return;
  }
  if (why == ParseFailure::kBadVersion) {
    r->verdict = Verdict::kNotTaken;
    r->header = ReadHeaderFields(session.whole());
    return;
  }
  if (why == ParseFailure::kOffsetsDecrease && OffsetsWrapped(*parse, session.whole())) {
    r->verdict = Verdict::kNotTaken;
    r->header = HeaderFieldsOf(parse->info());
    r->frames = parse->info().totalFrames;
    r->layout = ReadLayout(session.whole(), &parse->info());
    VerifyProblem wrap = Problem(VerifyProblemCode::kOffsetsWrap, RejectionOffset(*r->rejection));
    wrap.frame = parse->report().frame;
    r->problems = {wrap};
    r->rejection.reset();
    return;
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
      r->layout = ReadLayout(session.whole(), &parse->info());
      [[fallthrough]];
    case ParseFailure::kTooManyFrames:
    case ParseFailure::kOutOfMemory:
      r->header = HeaderFieldsOf(parse->info());
      break;
    default:
      break;
  }
  VerifyProblem past;
  if (why == ParseFailure::kSeekTableEndsEarly && SeekTableDeclaredPastEnd(parse->info(), session.whole(), &past)) {
    r->problems = {past};
    r->rejection.reset();
  }
  r->verdict = Verdict::kDamaged;
}

enum class Walked { kChecked, kRejected, kStopped };

// The check of the stream |view| shows, its frames walked as the core makes
// them (WalkCoreStream): neither table is held, whatever the frames. When
// the core rejects the stream, |*why| says why and |*r| is untouched.
Walked CheckWalkedStream(StreamView& view, const std::atomic<bool>& stop, VerifyResult* r, ParseFailure* why) {
  APEStreamInfo s{};  // a record of the tool's own: the walk makes no tables
  ParseReport report;
  FrameChecks checks(s, view.base(), view.size());
  auto frame = [&checks, &stop](uint32_t i, const APEFrameEntry& e) {
    checks.Frame(i, e);
    return !stop.load(std::memory_order_relaxed);
  };
  const int32_t walked = WalkCoreStream(view, ThreadReadBuffer(), &s, &report, frame);
  *why = report.failure;
  if (walked == 0 || stop.load()) return Walked::kStopped;
  if (walked != 1) return Walked::kRejected;
  CheckStream(s, view, checks.Problems(), r, stop);
  return Walked::kChecked;
}

// The check of a file whose stream the core takes, at byte 0 or behind an
// ID3v2 tag in front, by walking its frames; kRejected when the core takes
// neither, and the caller's parse says why.
Walked CheckWalked(FileSession& session, const std::atomic<bool>& stop, VerifyResult* r) {
  ParseFailure why = ParseFailure::kNone;
  const Walked front = CheckWalkedStream(session.whole(), stop, r, &why);
  if (front != Walked::kRejected || why != ParseFailure::kBadSignature) return front;
  FileStream& file = session.file();
  const std::optional<uint64_t> tag = Id3v2TagSize(file);
  if (!tag || *tag >= file.size()) return Walked::kRejected;
  StreamView behind(file, *tag);
  const Walked walked = CheckWalkedStream(behind, stop, r, &why);
  if (walked == Walked::kChecked) NotTakenForTagInFront(r);
  return walked;
}

VerifyResult CheckSession(const std::string& file, FileSession& session, const std::atomic<bool>& stop,
                          TableBudget* budget, TableBudget::Share* share) {
  VerifyResult r;
  r.file = file;
  r.fileBytes = session.file().size();
  if (CheckWalked(session, stop, &r) != Walked::kRejected) return r;
  // A stream the core rejects: its parse says why, with the tables it read
  // up to the fault, which take their share of the budget.
  if (budget != nullptr) *share = budget->Take(DeclaredTableBytes(session), stop);
  if (stop.load()) return r;
  if (!TablesFindMemory(session, stop, budget, share)) {
    VerifyResult cannot = CannotCheck(file, TableBytesNeeded(session));
    cannot.fileBytes = r.fileBytes;
    return cannot;
  }
  CoreParse* parse = session.parse();
  if (parse->ok()) {
    const APEStreamInfo& s = parse->info();
    CheckStream(s, session.whole(), CheckFrameTable(s, 0, session.whole().size()), &r, stop);
  } else {
    CheckRejected(session, stop, &r);
  }
  return r;
}

}  // namespace
