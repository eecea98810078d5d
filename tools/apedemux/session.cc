#include "tools/apedemux/session.h"

FileSession::~FileSession() {
  demuxer_.reset();
  parse_.reset();
  // The records of this file (the probe's, the extra data's) are no longer
  // referenced by anyone.
  ReleaseHostRecords();
}

bool FileSession::Open(const std::string& path, std::string* error) {
  stream_ = FileStream::Open(path, error);
  if (stream_ == nullptr) {
    *error = "cannot open: " + *error;
    return false;
  }
  return true;
}

CoreParse* FileSession::parse() {
  if (parse_ == nullptr) parse_ = CoreParse::Run(*stream_);
  return parse_.get();
}

std::string FileSession::Rejection(const std::string& operation) {
  CoreParse* p = parse();
  if (p == nullptr) return "out of memory";
  if (!p->ok()) return FailureText(*p, *stream_);
  return operation + " turned the stream down, although it parses";
}

std::optional<ProbeFacts> FileSession::Probe(std::string* error) {
  const FileInfoSupportEntry* entry = FindFileInfoEntry();
  if (entry == nullptr) {
    *error = "the module registers no file-information probe for \"APE \"";
    return std::nullopt;
  }
  std::optional<ProbeFacts> facts = ProbeThroughEntry(*entry, stream_->Block());
  if (!facts) *error = Rejection("ProbeFileInfo");
  return facts;
}

HostDemuxer* FileSession::Demuxer(std::string* error) {
  if (demuxer_ != nullptr) return demuxer_.get();
  const DemuxInfoEntry* entry = FindDemuxEntry();
  if (entry == nullptr) {
    *error = "the module registers no demuxer for \"APE \"";
    return nullptr;
  }
  demuxer_ = HostDemuxer::Create(*entry, stream_->Block(), stream_->size());
  if (demuxer_ == nullptr) *error = Rejection("CreateDemuxer");
  return demuxer_.get();
}

void ReportError(const std::string& file, const std::string& message) {
  std::cout.flush();
  std::cerr << "apedemux: " << file << ": " << message << std::endl;
}

// A file name need not be UTF-8; its stray bytes become U+FFFD.
void PrintJson(const Json& doc) { std::cout << doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n'; }
