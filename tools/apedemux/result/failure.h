// Why a file failed, as plain values: what failed (a code) and the numbers
// that say where and how (the byte offset it concerns where one is known).
// Its words, on standard error, and its JSON form {check, message,
// offsetBytes} are the output layer's (failure_output.h).
#ifndef TOOLS_APEDEMUX_RESULT_FAILURE_H
#define TOOLS_APEDEMUX_RESULT_FAILURE_H

#include <cstdint>
#include <optional>
#include <string>

#include "tools/apedemux/result/error_number.h"
#include "tools/apedemux/result/read_fault.h"
#include "tools/apedemux/result/parse_rejection.h"

enum class FailureCode : uint8_t {
  kOpen,            // the file cannot be opened: |open| says why, |error| the system's number
  kNotSeekable,     // the path names no seekable file: |open| says what it names
  kRead,            // a read failed: |fault|
  kNoRegistration,  // the module registers no |step| for "APE "
  kRejected,        // |step| turned the stream down, although the core parses it
  kNoStream,        // CreateDemuxer returned a demuxer without a stream
  kLostStream,      // the demuxer lost its stream at GetExtraData
  kMemory,          // no memory to parse the file at all
  kParse,           // the core's parse refused the stream: |parse|, and |behindTag|
  kPacketRead,      // ReadPacket gave no packet: |packet|
  kOutDir,          // packets --out cannot write where it was told: |folder|
  kCommandLine,     // a wrong command line: |reason|, the parser's words
};

// The module's step that a failure concerns.
enum class ModuleStep : uint8_t {
  kProbe,          // the file-information probe (ProbeFileInfo)
  kCreateDemuxer,  // the demuxer (CreateDemuxer)
  kCoreParse,      // the core's own parse, for the commands that read the core
};

// kParse with an ID3v2 tag in front: what the core made of the stream
// behind it.
enum class BehindTag : uint8_t {
  kNotRead,   // no tag, or the stream behind it was not parsed
  kPlays,     // it parses: stripped of the tag, the file plays
  kRejected,  // it is rejected too: |behind|
};

// Why ReadPacket gave no packet for |frame|.
struct PacketShortfall {
  enum class Why : uint8_t {
    kNoFrame,    // the stream holds no such frame: ReadPacket returned 0
    kPastEnd,    // the frame runs past the end of the file
    kShortRead,  // the read of the frame came back short
  };
  Why why = Why::kNoFrame;
  uint32_t frame = 0;
  // The packet asked for: the next in order (packet |frame|), or, when
  // given, the one after a seek to this target, as it was typed.
  std::optional<std::string> seekTarget;
  uint64_t start = 0;  // the frame's bytes
  uint64_t end = 0;
  uint64_t fileBytes = 0;
};

// Why a path opened no file to read (kOpen), or what it names instead of a
// file one reads by offset (kNotSeekable).
enum class OpenProblem : uint8_t {
  kNotFound,         // kOpen: nothing has the name
  kFolder,           // kOpen: a folder has it
  kSystemError,      // kOpen: another failure of the system's
  kLinkOnTheWay,     // kOpen: a symbolic link stands where the walk found a folder or the file
  kReplaced,         // kOpen: the name leads to another folder or file than the walk found
  kStandardInput,    // kNotSeekable: "-", standard input
  kPipe,             // kNotSeekable: a pipe or FIFO
  kSocket,           // kNotSeekable
  kCharacterDevice,  // kNotSeekable
  kBlockDevice,      // kNotSeekable
  kSpecialFile,      // kNotSeekable: any other kind of file
};

// Why packets --out cannot write its files.
enum class FolderProblem : uint8_t {
  kFileInTheWay,  // a file, no folder, has the folder's name
  kCannotCreate,  // the folder cannot be made: |reason|
  kCannotLock,    // the lock cannot be written in the folder: |reason|
  kLocked,        // another run holds the folder, or one left its lock |path|
  kCannotList,    // the folder cannot be read: |reason|
  kHoldsFiles,    // the folder already holds files
  kNotOurs,       // a file this run did not write has the name |path|
  kCannotWrite,   // the packet file |path| cannot be written: |reason|
  kCannotName,    // the packet file |path| cannot be given its name: |reason|
};

struct Failure {
  FailureCode code = FailureCode::kMemory;
  std::optional<uint64_t> offset;  // the file offset the failure concerns

  ModuleStep step = ModuleStep::kCoreParse;  // kNoRegistration, kRejected
  OpenProblem open = OpenProblem::kSystemError;  // kOpen, kNotSeekable
  ErrorNumber error;                             // kOpen, kNotSeekable
  std::string reason;                        // kOutDir, kCommandLine: the system's or the parser's words
  ReadFault fault;                           // kRead
  ParseRejection parse;                      // kParse
  BehindTag behindTag = BehindTag::kNotRead;
  ParseRejection behind;                     // kParse, behindTag kRejected
  PacketShortfall packet;                    // kPacketRead
  FolderProblem folder = FolderProblem::kHoldsFiles;  // kOutDir
  // kOutDir: the folder as given (a problem of the folder), or the file
  // concerned (the lock, a packet file).
  std::string folderPath;
  std::string path;
};

// The failures every command shares.
Failure CodedFailure(FailureCode code);
Failure StepFailure(FailureCode code, ModuleStep step);
// A folder problem of packets --out: |folderPath| is the folder as given
// (empty for a problem of one of its files), |path| the file concerned.
Failure FolderFailure(FolderProblem problem, const std::string& folderPath, const std::string& path = "",
                      const std::string& reason = "");
// The failure of a read.
Failure ReadFailure(const ReadFault& fault);
// A wrong command line, in the parser's words.
Failure CommandLineFailure(const std::string& reason);
// Why the parse failed, as a kParse failure: the rejection and
// the file offset it concerns.
Failure RejectionFailure(const ParseRejection& rejection);
// A stream at byte 0 without a signature, and the stream behind the ID3v2
// tag there rejected too.
Failure RejectionFailure(const ParseRejection& whole, const ParseRejection& behind);

#endif  // TOOLS_APEDEMUX_RESULT_FAILURE_H
