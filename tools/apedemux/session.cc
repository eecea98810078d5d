/*
 * Keeps one file with its views, parses and demuxer, and words what goes wrong as a Failure. Open
 * or Adopt must come first, since parsing, probing and demuxing dereference the file and its view
 * unchecked. Parses are made on demand and kept; Probe and Demuxer go through the module's
 * registrations and, when refused, ask Rejection, which takes the reason from those parses.
 */
#include "tools/apedemux/session.h"

#include <cstring>
#include <iostream>

bool FileSession::Open(const std::string& path, Failure* failure) {
  std::string error;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &error);
  if (file == nullptr) {
    *failure = OpenFailure(error);
    return false;
  }
  Adopt(std::move(file));
  return true;
}

void FileSession::Adopt(std::unique_ptr<FileStream> file) {
  file_ = std::move(file);
  // The view refers to *file_, so the file has to be in place first.
  whole_.emplace(*file_, 0);
}

CoreParse* FileSession::parse() {
  // A null result is not remembered: the next call runs the parse again.
  if (parse_ == nullptr) parse_ = CoreParse::Run(*whole_);
  return parse_.get();
}

CoreParse* FileSession::ParseBehindTag() {
  if (!behindTagTried_) {
    // Set before the attempt, so that a missing tag, or one that fills the file (1000 bytes of
    // 1000), is not looked for again.
    behindTagTried_ = true;
    if (const std::optional<uint64_t> tag = Id3v2TagSize(*file_); tag && *tag < file_->size()) {
      afterTag_.emplace(*file_, *tag);
      behindTag_ = CoreParse::Run(*afterTag_);
    }
  }
  return behindTag_.get();
}

// Pointers got from parse() and ParseBehindTag() dangle after this. The flag is cleared too, or
// ParseBehindTag() would go on returning null.
void FileSession::ForgetParses() {
  behindTag_.reset();
  parse_.reset();
  afterTag_.reset();
  behindTagTried_ = false;
}

Failure FileSession::Rejection(const std::string& operation) {
  CoreParse* p = parse();
  if (p == nullptr) return {"memory", "out of memory", std::nullopt};
  Failure f = p->ok() ? Failure{"rejected", operation + " turned the stream down, although it parses", std::nullopt}
                      : ParseFailureOf(*p, *whole_);
  if (!p->ok() && p->report().failure == ParseFailure::kBadSignature) {
    if (CoreParse* behind = ParseBehindTag()) {
      if (behind->ok()) {
        f.message += "; stripped of the tag, the file plays";
      } else {
        f = RejectionFailure(RejectionOf(*p, *whole_), RejectionOf(*behind, *afterTag_));
      }
    }
  }
  // Checked last because the parses above read the file too: after a failed read their reasons may
  // rest on bytes the file does not hold, so the fault replaces them.
  if (file_->fault()) return ReadFailure(*file_->fault());
  return f;
}

FileLayout FileSession::Layout(const APEStreamInfo* info) {
  if (info != nullptr) return LayOut(*whole_, info);
  CoreParse* behind = ParseBehindTag();
  if (behind != nullptr && behind->ok()) return LayOut(*afterTag_, &behind->info());
  return LayOut(*whole_, nullptr);
}

std::optional<ProbeFacts> FileSession::Probe(Failure* failure) {
  const FileInfoSupportEntry* entry = FindFileInfoEntry();
  if (entry == nullptr) {
    *failure = {"registration", "the module registers no file-information probe for \"APE \"", std::nullopt};
    return std::nullopt;
  }
  std::optional<ProbeFacts> facts = ProbeThroughEntry(*entry, whole_->Block(), &records_);
  if (!facts) *failure = Rejection("ProbeFileInfo");
  return facts;
}

HostDemuxer* FileSession::Demuxer(Failure* failure) {
  // Only a usable demuxer is kept; after a failure the next call tries again.
  if (demuxer_ != nullptr) return demuxer_.get();
  const DemuxInfoEntry* entry = FindDemuxEntry();
  if (entry == nullptr) {
    *failure = {"registration", "the module registers no demuxer for \"APE \"", std::nullopt};
    return nullptr;
  }
  demuxer_ = HostDemuxer::Create(*entry, whole_->Block(), file_->size(), &records_);
  if (demuxer_ == nullptr) {
    *failure = Rejection("CreateDemuxer");
  } else if (InProcessStreamInfo(*demuxer_) == nullptr) {
    *failure = {"rejected", "CreateDemuxer returned a demuxer without a stream", std::nullopt};
    demuxer_.reset();
  }
  return demuxer_.get();
}

Failure OpenFailure(const std::string& error) {
  // Matches at position 0 only: the text must begin with these words, and other errors become
  // "open" with a prefix.
  if (error.rfind("needs a seekable file", 0) == 0) return {"seekable", error, std::nullopt};
  return {"open", "cannot open: " + error, std::nullopt};
}

std::string ReadFaultText(const ReadFault& fault) {
  return std::string(std::strerror(fault.error)) + " at byte " + std::to_string(fault.offset);
}

Failure ReadFailure(const ReadFault& fault) { return {"read", "cannot read: " + ReadFaultText(fault), fault.offset}; }

void ReportError(const std::string& file, const std::string& message) {
  FlushOutput();
  EmitError("apedemux: " + ShownName(file) + ": " + message + "\n");
}

void ReportWarning(const std::string& file, const std::string& message) {
  FlushOutput();
  EmitError("apedemux: " + ShownName(file) + ": warning: " + message + "\n");
}

void ReportFailure(JsonDocument* doc, const std::string& file, const Failure& failure) {
  ReportError(file, failure.message);
  if (doc == nullptr) return;
  doc->BeginFile();
  doc->FileMember(file);
  doc->Member("ok", false);
  doc->Member("error", failure.ToJson());
  doc->EndFile();
}

// Unlike ReportFailure, this also finishes the document, so it suits a command that stops here and
// returns the 1.
int FailTheFile(JsonDocument* doc, const std::string& file, const Failure& failure) {
  ReportFailure(doc, file, failure);
  if (doc != nullptr) doc->Finish(false);
  return 1;
}
