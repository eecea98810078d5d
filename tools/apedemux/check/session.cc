/*
 * Keeps one open file with the views, parses and demuxer made from it, and turns what goes wrong
 * into a Failure. Open or Adopt has to run first, because parsing, probing and layout dereference
 * file_ or whole_ without a check. Probe and Demuxer go through the registered entries; when these
 * refuse the stream, Rejection uses the cached parses to find a reason. The free functions at the
 * end explain refused opens and missing packets.
 */
#include "tools/apedemux/check/session.h"


bool FileSession::Open(const std::string& path, Failure* failure) {
  OpenRefusal refusal;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &refusal);
  if (file == nullptr) {
    *failure = OpenFailure(refusal);
    return false;
  }
  Adopt(std::move(file));
  return true;
}

// Replaces only the stream and its view from byte 0. Parses and a demuxer already made stay as
// they are, so it belongs before the first of them.
void FileSession::Adopt(std::unique_ptr<FileStream> file) {
  file_ = std::move(file);
  whole_.emplace(*file_, 0);
}

CoreParse* FileSession::parse() {
  // A null is not remembered, so the next call tries again; a parse that failed is an object whose
  // ok() is false, and is kept.
  if (parse_ == nullptr) parse_ = CoreParse::Run(*whole_);
  return parse_.get();
}

CoreParse* FileSession::ParseBehindTag() {
  // Null is also an answer here (no tag, a tag that reaches the end of the file, a parse that gave
  // nothing), so without the flag each such call would look for the tag again.
  if (!behindTagTried_) {
    behindTagTried_ = true;
    if (const std::optional<uint64_t> tag = Id3v2TagSize(*file_); tag && *tag < file_->size()) {
      afterTag_.emplace(*file_, *tag);
      behindTag_ = CoreParse::Run(*afterTag_);
    }
  }
  return behindTag_.get();
}

void FileSession::ForgetParses() {
  // The parse goes before afterTag_, the view it was run on. Pointers handed out earlier by
  // parse(), ParseBehindTag() and afterTag() must not be used after this.
  behindTag_.reset();
  parse_.reset();
  afterTag_.reset();
  behindTagTried_ = false;
}

Failure FileSession::Rejection(ModuleStep step) {
  CoreParse* p = parse();
  if (p == nullptr) return CodedFailure(FailureCode::kMemory);
  Failure f = p->ok() ? StepFailure(FailureCode::kRejected, step) : ParseFailureOf(*p, *whole_);
  // Only a bad signature leads to a look behind a tag. If the stream there parses, the first
  // reason stands, marked kPlays; if not, the failure is built from both rejections.
  if (!p->ok() && p->report().failure == ParseFailure::kBadSignature) {
    if (CoreParse* behind = ParseBehindTag()) {
      if (behind->ok()) {
        f.behindTag = BehindTag::kPlays;
      } else {
        f = RejectionFailure(RejectionOf(*p, *whole_), RejectionOf(*behind, *afterTag_));
      }
    }
  }
  // Asked last because the parses above read the file themselves: a fault they met would otherwise
  // pass for a malformed stream.
  if (file_->fault()) return ReadFailure(*file_->fault());
  return f;
}

FileLayout FileSession::Layout(const APEStreamInfo* info, TagValues values) {
  if (info != nullptr) return ReadLayout(*whole_, info, values);
  CoreParse* behind = ParseBehindTag();
  if (behind != nullptr && behind->ok()) return ReadLayout(*afterTag_, &behind->info(), values);
  return ReadLayout(*whole_, nullptr, values);
}

std::optional<ProbeFacts> FileSession::Probe(Failure* failure) {
  const FileInfoSupportEntry* entry = FindFileInfoEntry();
  if (entry == nullptr) {
    *failure = StepFailure(FailureCode::kNoRegistration, ModuleStep::kProbe);
    return std::nullopt;
  }
  std::optional<ProbeFacts> facts = ProbeThroughEntry(*entry, whole_->AsHostStream(), &records_);
  if (!facts) *failure = Rejection(ModuleStep::kProbe);
  return facts;
}

HostDemuxer* FileSession::Demuxer(Failure* failure) {
  if (demuxer_ != nullptr) return demuxer_.get();
  const DemuxInfoEntry* entry = FindDemuxEntry();
  if (entry == nullptr) {
    *failure = StepFailure(FailureCode::kNoRegistration, ModuleStep::kCreateDemuxer);
    return nullptr;
  }
  demuxer_ = HostDemuxer::Create(*entry, whole_->AsHostStream(), file_->size(), &records_);
  if (demuxer_ == nullptr) {
    *failure = Rejection(ModuleStep::kCreateDemuxer);
  } else if (InProcessStreamInfo(*demuxer_) == nullptr) {
    *failure = CodedFailure(FailureCode::kNoStream);
    // Dropped so that the caller gets null along with the failure, and no later call returns a
    // demuxer without stream info.
    demuxer_.reset();
  }
  return demuxer_.get();
}

namespace {

OpenProblem ProblemOf(SpecialFile special) {
  switch (special) {
    case SpecialFile::kStandardInput: return OpenProblem::kStandardInput;
    case SpecialFile::kPipe: return OpenProblem::kPipe;
    case SpecialFile::kSocket: return OpenProblem::kSocket;
    case SpecialFile::kCharacterDevice: return OpenProblem::kCharacterDevice;
    case SpecialFile::kBlockDevice: return OpenProblem::kBlockDevice;
    case SpecialFile::kOther: break;
  }
  return OpenProblem::kSpecialFile;
}

}  // namespace

Failure OpenFailure(const OpenRefusal& refusal) {
  Failure f = CodedFailure(refusal.kind == RefusalKind::kNotSeekable ? FailureCode::kNotSeekable : FailureCode::kOpen);
  switch (refusal.kind) {
    case RefusalKind::kNotFound: f.open = OpenProblem::kNotFound; break;
    case RefusalKind::kFolder: f.open = OpenProblem::kFolder; break;
    case RefusalKind::kNotSeekable: f.open = ProblemOf(refusal.special); break;
    case RefusalKind::kSystemError: f.open = OpenProblem::kSystemError; break;
    case RefusalKind::kLinkOnTheWay: f.open = OpenProblem::kLinkOnTheWay; break;
    case RefusalKind::kReplaced: f.open = OpenProblem::kReplaced; break;
  }
  f.error = ErrorNumberOf(refusal.error);
  return f;
}

ErrorNumber ErrorNumberOf(const SystemError& error) { return ErrorNumber{error.errnoValue, error.windowsCode}; }

namespace {

// The failure of frame |frame|'s packet; |e| its entry, null when the stream
// holds no such frame.
Failure ShortPacketFailureOf(const APEFrameEntry* e, uint64_t fileSize, uint32_t frame,
                             const std::optional<std::string>& seekTarget) {
  Failure f = CodedFailure(FailureCode::kPacketRead);
  PacketShortfall& p = f.packet;
  p.frame = frame;
  p.seekTarget = seekTarget;
  p.fileBytes = fileSize;
  if (e == nullptr) return f;
  p.start = static_cast<uint64_t>(e->position);
  p.end = p.start + e->size;
  // A frame at 1000 of 500 bytes ends at 1500: in a file of 1200 bytes it runs past the end, in
  // one of exactly 1500 the read came back short.
  p.why = p.end > fileSize ? PacketShortfall::Why::kPastEnd : PacketShortfall::Why::kShortRead;
  f.offset = p.start;
  return f;
}

}  // namespace

Failure ShortPacketFailure(const APEStreamInfo& s, uint64_t fileSize, uint32_t frame,
                           const std::optional<std::string>& seekTarget) {
  return ShortPacketFailureOf(frame < s.totalFrames ? &s.frames[frame] : nullptr, fileSize, frame, seekTarget);
}

Failure ShortPacketFailure(const APEStreamInfo& s, const FileStream& file, uint32_t frame,
                           const std::optional<std::string>& seekTarget) {
  if (file.fault()) return ReadFailure(*file.fault());
  return ShortPacketFailure(s, file.size(), frame, seekTarget);
}

Failure ShortPacketFailure(const APEFrameEntry& e, const FileStream& file, uint32_t frame,
                           const std::optional<std::string>& seekTarget) {
  if (file.fault()) return ReadFailure(*file.fault());
  return ShortPacketFailureOf(&e, file.size(), frame, seekTarget);
}
