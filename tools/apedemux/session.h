// What every command does with one file: open it as a host stream, reach the
// module's registrations, and explain a rejection with the core's reason.
#ifndef TOOLS_APEDEMUX_SESSION_H
#define TOOLS_APEDEMUX_SESSION_H

#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/apedemux/core_parse.h"
#include "tools/apedemux/file_stream.h"
#include "tools/apedemux/module_host.h"

using Json = nlohmann::ordered_json;

// One file, from opening to the release of every host record made for it.
class FileSession {
 public:
  FileSession() = default;
  ~FileSession();
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  // False, with a one-line |error|, when the file cannot be read.
  bool Open(const std::string& path, std::string* error);
  FileStream& stream() { return *stream_; }
  // The core's parse, made on first use. Null only without memory.
  CoreParse* parse();

  // The probe through its registration; nothing, with |error|, on rejection.
  std::optional<ProbeFacts> Probe(std::string* error);
  // A demuxer through its registration; null, with |error|, on rejection.
  HostDemuxer* Demuxer(std::string* error);

  // Why the module turned the stream down: the core's reason, or, when the
  // core reads the stream, which operation refused it.
  std::string Rejection(const std::string& operation);

 private:
  std::unique_ptr<FileStream> stream_;
  std::unique_ptr<CoreParse> parse_;
  std::unique_ptr<HostDemuxer> demuxer_;
};

// "apedemux: FILE: MESSAGE" on standard error.
void ReportError(const std::string& file, const std::string& message);

// The document, indented, on standard output.
void PrintJson(const Json& doc);

#endif  // TOOLS_APEDEMUX_SESSION_H
