// What every command does with one file: open it as a host stream, reach the
// module's registrations, and explain a rejection with the core's reason.
//
// A file is parsed once: the commands that go through the registrations take
// the frame table from the demuxer's own stream info (read in-process, see
// in_process_stream_info.h), those that walk the core's frames (frames, seek,
// verify: WalkCoreStream in core_parse.h) hold no table, and the core's parse
// runs only to say why the module turned a file down.
#ifndef TOOLS_APEDEMUX_CHECK_SESSION_H
#define TOOLS_APEDEMUX_CHECK_SESSION_H

#include <memory>
#include <optional>
#include <string>

#include "tools/apedemux/hosting/core_parse.h"
#include "tools/apedemux/check/file_layout.h"
#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/hosting/in_process_stream_info.h"
#include "tools/apedemux/hosting/module_host.h"

// One file, from opening to the release of every host record made for it.
// Each session owns its records (tools/host_library), so sessions may be
// open at once, on one thread or on several (one thread at a time each).
class FileSession {
 public:
  FileSession() = default;
  ~FileSession() = default;
  FileSession(const FileSession&) = delete;
  FileSession& operator=(const FileSession&) = delete;

  // False, with |failure| saying why, when the file cannot be read. |path|
  // is UTF-8.
  bool Open(const std::string& path, Failure* failure);
  // The session over a stream already open (a test's, whose reads fail
  // where it says).
  void Adopt(std::unique_ptr<FileStream> file);
  FileStream& file() { return *file_; }
  // The records the host library handed out for this file so far.
  const SessionRecords& records() const { return records_; }
  // The core's parse, made on first use. Null only without memory.
  CoreParse* parse();

  // The probe through its registration; nothing, with |failure|, on rejection.
  std::optional<ProbeFacts> Probe(Failure* failure);
  // A demuxer through its registration; null, with |failure|, on rejection.
  HostDemuxer* Demuxer(Failure* failure);
  // Open, then Demuxer: null, with |failure|, when either fails.
  HostDemuxer* OpenDemuxer(const std::string& path, Failure* failure) {
    return Open(path, failure) ? Demuxer(failure) : nullptr;
  }

  // Why the module turned the stream down: the core's reason, or, when the
  // core reads the stream, that |step| refused it. When an ID3v2 tag stands
  // in front, it also says whether the stream behind it plays. A read that
  // failed on the way is the reason whatever the parse made of it.
  Failure Rejection(ModuleStep step);

  // The file's layout around |info| (the stream parsed at offset 0); with no
  // |info|, around the stream behind an ID3v2 tag when that one parses. The
  // tags' values are read when |values| asks for them.
  FileLayout Layout(const APEStreamInfo* info, TagValues values = TagValues::kSkip);

  // The core's parse of the stream behind an ID3v2 tag in front, made on
  // first use; null when there is no such tag.
  CoreParse* ParseBehindTag();
  // Drops the parses made so far and their tables: the next parse() or
  // ParseBehindTag() parses again.
  void ForgetParses();

  // The whole file as the module's stream, and the stream behind an ID3v2
  // tag (null until ParseBehindTag found one).
  StreamView& whole() { return *whole_; }
  StreamView* afterTag() { return afterTag_ ? &*afterTag_ : nullptr; }

 private:
  // Declared in the order they may be released in reverse: the demuxer
  // first, then the parses, the streams, and the host records last.
  SessionRecords records_;
  std::unique_ptr<FileStream> file_;
  std::optional<StreamView> whole_;      // the file from byte 0
  std::optional<StreamView> afterTag_;   // the file from the end of an ID3v2 tag in front
  std::unique_ptr<CoreParse> parse_;
  std::unique_ptr<CoreParse> behindTag_;
  bool behindTagTried_ = false;
  std::unique_ptr<HostDemuxer> demuxer_;
};

// Why FileStream::Open refused a file: it cannot be opened (kOpen), or it is
// no seekable file (kNotSeekable), chosen by the refusal's kind.
Failure OpenFailure(const OpenRefusal& refusal);
// The system's error as a result holds it.
ErrorNumber ErrorNumberOf(const SystemError& error);

// Why ReadPacket gave no packet for |frame| of |s| in a file of |fileSize|
// bytes: the frame runs past the end of the file, or its read came back
// short, or the stream holds no such frame. |seekTarget|, when given, is the
// target of the seek the packet was to follow, as typed.
Failure ShortPacketFailure(const APEStreamInfo& s, uint64_t fileSize, uint32_t frame,
                           const std::optional<std::string>& seekTarget = std::nullopt);
// The same for a packet of |file|, unless a read of it failed: then that.
Failure ShortPacketFailure(const APEStreamInfo& s, const FileStream& file, uint32_t frame,
                           const std::optional<std::string>& seekTarget = std::nullopt);
// The same for frame |frame|, made as |e| where no frame table is held.
Failure ShortPacketFailure(const APEFrameEntry& e, const FileStream& file, uint32_t frame,
                           const std::optional<std::string>& seekTarget);

#endif  // TOOLS_APEDEMUX_CHECK_SESSION_H
