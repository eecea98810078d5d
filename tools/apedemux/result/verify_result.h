// What verify found in one file, as plain values: its verdict, how its MD5
// stands, the header fields read, its layout and its problems, each with the
// numbers that say where. check/verify_check.h computes it; verify_output.h
// has its words.
#ifndef TOOLS_APEDEMUX_RESULT_VERIFY_RESULT_H
#define TOOLS_APEDEMUX_RESULT_VERIFY_RESULT_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/file_layout.h"
#include "tools/apedemux/result/parse_rejection.h"
#include "tools/apedemux/result/read_fault.h"
#include "tools/apedemux/result/tag_problem.h"

// The few verdicts of a file, the most serious first.
enum class Verdict {
  kCannotRead,  // the file could not be opened or read to its end
  kCannotCheck,  // its tables do not fit the memory there is, even checked alone
  kDamaged,     // the stream or its tags are not what they declare
  kNotApe,      // no APE stream at all, nor the remains of one: counted with the damaged
  kNotTaken,    // sound as far as it can be checked, but the module does not play it
  kNoMd5,       // sound, of the old layout, which stores no MD5 to compare
  kOk,          // sound, and the stored MD5 matches
};

enum class Md5Status {
  kUnchecked,  // not computed: the stream was not read whole
  kMatch,
  kMismatch,
  kNone,  // the old layout stores no MD5
};

// What verify found wrong, each with the numbers that say where. Offsets are
// the file's, as in the layout.
enum class VerifyProblemCode {
  kOpen,                // the file could not be opened: |failure|, as every command tells it
  kCannotList,          // the walk could not list the folder: |error|
  kCannotEnter,         // ... could not enter the folder: |error|
  kCannotExamine,       // ... could not tell what the entry is: |error|
  kDanglingLink,        // ... could not follow the link: |error|
  kNoMemory,            // its tables find no memory, even alone; |tableBytes| they need when the parse told
  kRejected,            // the core's parse turned the stream down: the result's |rejection|
  kFrameDataStart,      // the frame data would start at |at|, at or past the end of the file, |end|
  kFramePastEnd,        // frame |frame|, bytes |at| to |to|, runs past the end of the file, |end|
  kFrameDataLength,     // the frame data length is 0 for |frame| frames
  kFramePastFrameData,  // frame |frame| starts at |at|, at or past the frame data's end, |end|
  kLastFrameMissing,    // the last frame, |frame|, starts at |at|, where the frame data ends (|end|) or after
  kTruncated,           // the file ends before the stream's declared end (the layout's truncatedBy)
  kTag,                 // a tag is not what it declares: |tag|
  kMd5Mismatch,         // the stored MD5 is not the stream's
  kShortRead,           // the file ends at |end|, inside bytes |at| to |to| that the stream declares
  kOffsetsWrap,         // the stream passes 4 GiB at frame |frame|: its 32-bit offsets wrap
  kId3v2InFront,        // an ID3v2 tag, bytes 0 to |to|, stands in front of a stream that is sound
  // No stream in front: the four bytes where the signature belongs, |found|,
  // and behind them a descriptor and header that fit the file (the result's
  // header holds what they say).
  kSignatureDamaged,
  kZeroedStart,         // bytes 0 to |to| of the file are 0, and no stream front stands there
  kId3v2Cut,            // the ID3v2 tag declares bytes 0 to |to|; the file ends inside it, at |end|
  kId3v2Alone,          // the file ends where its ID3v2 tag does, at |end|: no stream behind it
  // The ID3v2 tag declares bytes 0 to |to|, past the end of the file (|end|);
  // |at|, when not 0, is where a stream front that fits the file stands.
  kId3v2SizePastEnd,
  kSeekTablePastEnd,    // the seek table, bytes |at| to |to|, is declared past the end of the file, |end|
};

struct VerifyProblem {
  VerifyProblemCode code = VerifyProblemCode::kRejected;
  std::optional<uint64_t> offset;  // the byte it concerns, where there is one
  uint32_t frame = 0;
  uint64_t at = 0;
  uint64_t to = 0;
  uint64_t end = 0;
  std::optional<uint64_t> tableBytes;
  std::optional<TagProblem> tag;
  std::optional<Failure> failure;  // kOpen
  ErrorNumber error;               // the walk's problems: the system's
  uint32_t found = 0;              // kSignatureDamaged: the bytes there, little-endian
};

// The bounds within which a header's figures are taken as a stream's: 1 to
// 32 channels, 1 to 768,000 Hz, 8, 16, 24 or 32 bits per sample. A figure
// outside them is no fact of a stream, and the line does not show it.
inline bool PlausibleChannels(uint32_t channels) { return channels >= 1 && channels <= 32; }
inline bool PlausibleSampleRate(uint32_t hz) { return hz >= 1 && hz <= 768000; }
inline bool PlausibleBitsPerSample(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The header fields that were read, also from a stream the module turns
// down (a version outside its window, say).
struct HeaderFields {
  uint16_t version = 0;  // read unsigned: 65535 is a version past the module's, not -1
  uint16_t compressionLevel = 0;
  uint16_t formatFlags = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint16_t bitsPerSample = 0;  // 0 when not read
  uint32_t frames = 0;
  std::optional<std::array<uint8_t, 16>> storedMd5;  // the new layout only
};

// Which file a check opened, as the system numbers it (its device and inode;
// on Windows its volume and file index): two names that opened the same
// numbers are one file.
struct OpenedFile {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint32_t names = 0;  // its hard links, as the open file told them; 0: not told
};

struct VerifyResult {
  std::string file;  // UTF-8, as given or as the walk found it
  Verdict verdict = Verdict::kOk;
  uint64_t fileBytes = 0;
  std::optional<HeaderFields> header;
  std::optional<uint32_t> frames;
  std::optional<uint64_t> totalBlocks;  // with header->sampleRate, the audio's length
  Md5Status md5 = Md5Status::kUnchecked;
  std::optional<std::array<uint8_t, 16>> computedMd5;
  // Where the stream checked starts: 0, or the end of an ID3v2 tag in front.
  uint64_t streamOffset = 0;
  std::optional<FileLayout> layout;
  // In the order found; a result that is not sound has at least one.
  std::vector<VerifyProblem> problems;
  // The parse's rejection (a kRejected problem), and, when the file starts
  // with an ID3v2 tag, the rejection of the stream behind it too.
  std::optional<ParseRejection> rejection;
  std::optional<ParseRejection> rejectedBehindTag;
  // A read that failed (the verdict is then kCannotRead, and nothing else of
  // the file is told: what the reads gave is not the file).
  std::optional<ReadFault> readFault;
  // verify --manifest: the whole file's hash and modification time, when it
  // was read whole (manifest_finding.h); a file left unread, the budget
  // spent, has none and |leftForLater|.
  std::optional<std::array<uint8_t, 16>> wholeHash;
  std::optional<int64_t> modifiedNs;
  bool leftForLater = false;
  // The file the check opened, when the system told which it is.
  std::optional<OpenedFile> opened;
  // Set when a name before this one in the walk opened the same file: that
  // name, whose check is this one's. |verdict|, |fileBytes|, |wholeHash|
  // and |modifiedNs| are then that check's, and nothing else is told.
  std::shared_ptr<const std::string> sameFileAs;
};

// Whether the verdict calls the file sound.
inline bool IsSound(Verdict v) { return v == Verdict::kOk || v == Verdict::kNoMd5; }

#endif  // TOOLS_APEDEMUX_RESULT_VERIFY_RESULT_H
