/*
 * Puts a failure into words: a stable check name, a one-line message, a headline, a JSON object,
 * and lines on standard error. FailureText and FailureCheck switch on the failure's code and pass
 * parse, packet, folder and open problems to helpers that read the matching part of the struct, so
 * the fields for that code have to be filled beforehand. The reporting functions print or store
 * what these return. In JSON mode ReportFailure also writes the file's entry, and FailTheFile then
 * closes the document.
 */
#include "tools/apedemux/render/failure_output.h"

#include <cstring>

#include "ape/stream_info.h"
#include "tools/apedemux/platform/system_error.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a step is added. The return after it serves a value outside the list.
const char* StepName(ModuleStep step) {
  switch (step) {
    case ModuleStep::kProbe: return "ProbeFileInfo";
    case ModuleStep::kCreateDemuxer: return "CreateDemuxer";
    case ModuleStep::kCoreParse: return "the core's parse";
  }
  return "the module";
}

// These strings become the "check" value in the JSON through FailureCheck, so renaming one changes
// the output for whoever matches on it.
const char* ParseCheck(ParseFailure failure) {
  switch (failure) {
    case ParseFailure::kNone: return "rejected";
    case ParseFailure::kNoHandle: return "handle";
    case ParseFailure::kSeekTableEndsEarly: return "seekTableEndsEarly";
    case ParseFailure::kHeaderEndsEarly: return "headerEndsEarly";
    case ParseFailure::kBadSignature: return "signature";
    case ParseFailure::kBadVersion: return "version";
    case ParseFailure::kTooManyFrames: return "frameCount";
    case ParseFailure::kSeekTableTooShort: return "seekTableEntries";
    case ParseFailure::kOffsetsDecrease: return "offsetsDecrease";
    case ParseFailure::kFrameTooLarge: return "frameSize";
    case ParseFailure::kOutOfMemory: return "memory";
    case ParseFailure::kNoExtraDataBuffer: return "extraDataBuffer";
  }
  return "rejected";
}

// Each case reads its own fields of the rejection. The stream's size and the offset are turned
// into text up front, but only the cases for a file that ends early use them.
std::string ParseText(const ParseRejection& r) {
  const std::string size = std::to_string(r.streamBytes);
  const std::string at = std::to_string(r.report.offset);
  switch (r.report.failure) {
    case ParseFailure::kNone:
      return "the stream was rejected";
    case ParseFailure::kNoHandle:
      return "the stream has no handle";
    case ParseFailure::kSeekTableEndsEarly:
      return "the file ends inside the seek table: it holds " + size + " bytes, the entry at byte " + at + " needs more";
    case ParseFailure::kHeaderEndsEarly:
      // The offset of the read that failed tells which part is missing: 0 to 3 lies in the
      // signature, 4 and 5 in the version, 6 and up in the rest of the header. A read at byte 4 of
      // a 5-byte file gives "the file ends before the version (5 bytes)".
      if (r.report.offset < 4) return "the file is too short for the 'MAC ' signature (" + size + " bytes)";
      if (r.report.offset < 6) return "the file ends before the version (" + size + " bytes)";
      return "the file ends inside the header: it holds " + size + " bytes, the read at byte " + at + " needs more";
    case ParseFailure::kBadSignature: {
      std::string text = "no 'MAC ' signature at offset " + std::to_string(r.base);
      // The base is where the signature was looked for, which need not be the start of the file.
      if (r.id3v2InFront) {
        text += ": an ID3v2 tag of " + std::to_string(*r.id3v2InFront) +
                " bytes stands there, and the module plays no file with a tag in front";
      }
      return text;
    }
    case ParseFailure::kBadVersion:
      // The limits are printed from the constants, so the message follows when the accepted range
      // changes.
      return "version " + std::to_string(r.version) + " outside " + std::to_string(kMinVersion) + " to " +
             std::to_string(kMaxVersion);
    case ParseFailure::kTooManyFrames:
      return std::to_string(r.frames) + " frames, more than the " + std::to_string(kMaxTotalFrames) +
             " a stream may hold";
    case ParseFailure::kSeekTableTooShort:
      return "the seek table holds " + std::to_string(r.seekTableEntries) + " entries for " +
             std::to_string(r.frames) + " frames";
    case ParseFailure::kOffsetsDecrease: {
      const uint32_t i = r.report.frame;
      // Without the frame's own offset there are no two positions to compare, so the message names
      // the frame alone.
      if (!r.frameOffset) return "frame " + std::to_string(i) + " starts before the frame ahead of it";
      // The subtraction is unsigned: a frame offset may be set only for frame 1 or later, as frame
      // 0 would name its predecessor 4294967295.
      return "frame " + std::to_string(i) + " starts at byte " + std::to_string(*r.frameOffset) + ", before frame " +
             std::to_string(i - 1) + " at byte " + std::to_string(r.previousOffset);
    }
    case ParseFailure::kFrameTooLarge:
      return "frame " + std::to_string(r.report.frame) + " would make a packet of more than " +
             std::to_string(kMaxPacketSize) + " bytes";
    case ParseFailure::kOutOfMemory:
      return "no memory for the tables of " + std::to_string(r.frames) + " frames";
    case ParseFailure::kNoExtraDataBuffer:
      return "the host library gave no buffer for the codec extra data";
  }
  return "the stream was rejected";
}

// Frame 7 at bytes 5000 to 6000 of a 5500-byte file gives "packet 7 could not be read: frame 7
// (bytes 5000 to 6000) runs past the end of the file (5500 bytes)".
std::string PacketText(const PacketShortfall& p) {
  // After a seek the packet is named by the target the user asked for; the frame number then
  // appears only in the range below.
  const std::string intro =
      (p.seekTarget ? "the packet after seeking to " + *p.seekTarget : "packet " + std::to_string(p.frame)) +
      " could not be read: ";
  // Leaves before the range is built, so start, end and the file's size need not be set for this
  // reason.
  if (p.why == PacketShortfall::Why::kNoFrame) return intro + "ReadPacket returned 0";
  const std::string range =
      "frame " + std::to_string(p.frame) + " (bytes " + std::to_string(p.start) + " to " + std::to_string(p.end) + ")";
  if (p.why == PacketShortfall::Why::kPastEnd) {
    return intro + range + " runs past the end of the file (" + std::to_string(p.fileBytes) + " bytes)";
  }
  return intro + "the read of " + range + " came back short";
}

// What a path names instead of a seekable file, as the refusal ends.
const char* UnseekableName(OpenProblem problem) {
  // The problems that OpenProblemText words by itself are listed only to keep the switch complete;
  // they share the general answer with kSpecialFile.
  switch (problem) {
    case OpenProblem::kStandardInput: return "standard input";
    case OpenProblem::kPipe: return "a pipe or FIFO";
    case OpenProblem::kSocket: return "a socket";
    case OpenProblem::kCharacterDevice: return "a character device";
    case OpenProblem::kBlockDevice: return "a block device";
    case OpenProblem::kNotFound:
    case OpenProblem::kFolder:
    case OpenProblem::kSystemError:
    case OpenProblem::kLinkOnTheWay:
    case OpenProblem::kReplaced:
    case OpenProblem::kSpecialFile: break;
  }
  return "a special file";
}

// Gives only the part after the folder's name, which FailureText puts in front. The cases that end
// in f.reason need it filled, or the line stops after the colon.
std::string FolderText(const Failure& f) {
  switch (f.folder) {
    case FolderProblem::kFileInTheWay:
      return "cannot create the folder: a file of that name is there";
    case FolderProblem::kCannotCreate:
      return "cannot create the folder: " + f.reason;
    case FolderProblem::kCannotLock:
      return "cannot write in the folder: " + f.reason;
    case FolderProblem::kLocked:
      // Here f.path names the lock and not the folder. The folder must therefore be in
      // f.folderPath, or FailureText would begin the line with the lock's name.
      return "another run is writing packets into the folder, or one ended without finishing (its lock " +
             ShownName(f.path) + " is there: remove it if no run is)";
    case FolderProblem::kCannotList:
      return "cannot read the folder: " + f.reason;
    case FolderProblem::kHoldsFiles:
      return "the folder already holds files; give a new or an empty one";
    case FolderProblem::kNotOurs:
      return "a file that this run did not write is there; it is left as it is";
    case FolderProblem::kCannotWrite:
      return "cannot write: " + f.reason;
    case FolderProblem::kCannotName:
      return "cannot name the packet file: " + f.reason;
  }
  return "cannot write the packet files";
}

}  // namespace

// Says what the rejection means for the file as a whole, where ParseText gives the figures.
// Several failures may share one headline: the three seek table checks all end as "the seek table
// is damaged".
std::string RejectionHeadline(const ParseRejection& r) {
  switch (r.report.failure) {
    case ParseFailure::kBadSignature:
      return r.id3v2InFront ? "an ID3v2 tag in front: the player cannot open it" : "not an APE file";
    case ParseFailure::kHeaderEndsEarly:
      // Only a read that starts inside the 4 signature bytes counts as too short. From byte 4 on
      // the file is called truncated, also where ParseText says that the version is missing.
      return r.report.offset < 4 ? "too short to be an APE file" : "truncated: the file ends inside its header";
    case ParseFailure::kSeekTableEndsEarly: return "truncated: the file ends inside its seek table";
    case ParseFailure::kBadVersion:
      // The failure already means that the version is out of range, so one that is not below the
      // minimum must be above the maximum. The std::string is needed because two C strings cannot
      // be added.
      return std::string("made by ") + (r.version < kMinVersion ? "an older" : "a newer") + " encoder (version " +
             std::to_string(r.version) + "): the player cannot open it";
    case ParseFailure::kTooManyFrames: return "the header is damaged";
    case ParseFailure::kSeekTableTooShort:
    case ParseFailure::kOffsetsDecrease:
    case ParseFailure::kFrameTooLarge: return "the seek table is damaged";
    case ParseFailure::kOutOfMemory: return "not enough memory";
    case ParseFailure::kNone:
    case ParseFailure::kNoHandle:
    case ParseFailure::kNoExtraDataBuffer: break;
  }
  return "the module turned it down";
}

// The first rejection serves only to pick this overload; the words come from the stream behind the
// tag. If that stream ends inside its header, the result is "truncated: the file ends inside its
// header, behind an ID3v2 tag in front".
std::string RejectionHeadline(const ParseRejection& /*whole*/, const ParseRejection& behind) {
  // Behind the tag no stream at all: whatever the tag holds, no APE file.
  if (behind.report.failure == ParseFailure::kBadSignature) return "not an APE file (an ID3v2 tag, then no stream)";
  return RejectionHeadline(behind) + ", behind an ID3v2 tag in front";
}

// Shortens just the two headlines that carry an explanation after the colon, and takes the others
// over unchanged. A new headline therefore shows up here too unless it gets its own case.
std::string RejectionLineWords(const ParseRejection& r) {
  switch (r.report.failure) {
    case ParseFailure::kBadSignature:
      return r.id3v2InFront ? "an ID3v2 tag in front" : "not an APE file";
    case ParseFailure::kBadVersion: {
      // Empty for a number that maps to no release; the brackets are then left out as well.
      const std::string release = EncoderRelease(r.version);
      return std::string("made by ") + (r.version < kMinVersion ? "an older" : "a newer") + " encoder" +
             (release.empty() ? "" : " (" + release + ")");
    }
    default:
      return RejectionHeadline(r);
  }
}

std::string RejectionLineWords(const ParseRejection& /*whole*/, const ParseRejection& behind) {
  // The two-argument headline ignores its first argument, so passing the same rejection twice
  // gives the wanted sentence.
  if (behind.report.failure == ParseFailure::kBadSignature) return RejectionHeadline(behind, behind);
  return RejectionLineWords(behind) + ", behind an ID3v2 tag";
}

std::string EncoderRelease(uint32_t version) {
  // Version 3920 is release 3.92: its thousands, then its tens.
  if (version < 1000 || version > 9990 || version % 10 != 0) return "";
  // Takes the last three digits, then drops the final zero: 3980 gives 980, then 98, so "3.98".
  // 4050 gives 5, which is padded to "4.05"; without the padding it would read "4.5".
  const uint32_t hundredths = version % 1000 / 10;
  return std::to_string(version / 1000) + "." + (hundredths < 10 ? "0" : "") + std::to_string(hundredths);
}

// The name is coarser than the code: three codes share "rejected", and "memory" can come from
// kMemory as well as from a parse that ran out of memory. For kParse the name is that of the parse
// check itself.
std::string FailureCheck(const Failure& f) {
  switch (f.code) {
    case FailureCode::kOpen: return "open";
    case FailureCode::kNotSeekable: return "seekable";
    case FailureCode::kRead: return "read";
    case FailureCode::kNoRegistration: return "registration";
    case FailureCode::kRejected:
    case FailureCode::kNoStream:
    case FailureCode::kLostStream: return "rejected";
    case FailureCode::kMemory: return "memory";
    case FailureCode::kParse: return ParseCheck(f.parse.report.failure);
    case FailureCode::kPacketRead: return "packetRead";
    case FailureCode::kOutDir: return "outDir";
    case FailureCode::kCommandLine: return "commandLine";
  }
  return "rejected";
}

std::string FailureText(const Failure& f) {
  switch (f.code) {
    case FailureCode::kOpen:
      return "cannot open: " + OpenProblemText(f);
    case FailureCode::kNotSeekable:
      // No "cannot open" in front, because the text already reads as a whole: "needs a seekable
      // file, not a socket".
      return OpenProblemText(f);
    case FailureCode::kRead:
      return "cannot read: " + ReadFaultText(f.fault);
    case FailureCode::kNoRegistration:
      // Any step other than the probe is reported as the missing demuxer.
      return std::string("the module registers no ") +
             (f.step == ModuleStep::kProbe ? "file-information probe" : "demuxer") + " for \"APE \"";
    case FailureCode::kRejected:
      return std::string(StepName(f.step)) + " turned the stream down, although it parses";
    case FailureCode::kNoStream:
      return "CreateDemuxer returned a demuxer without a stream";
    case FailureCode::kLostStream:
      return "the demuxer lost its stream at GetExtraData";
    case FailureCode::kMemory:
      return "out of memory";
    case FailureCode::kParse: {
      // The rejection of the whole file comes first. If the stream behind the tag was tried too,
      // its outcome is appended: either that it plays, or its own ParseText, taken from f.behind.
      // Any other value of behindTag adds nothing.
      std::string text = ParseText(f.parse);
      if (f.behindTag == BehindTag::kPlays) text += "; stripped of the tag, the file plays";
      if (f.behindTag == BehindTag::kRejected) text += "; the stream behind it is rejected too: " + ParseText(f.behind);
      return text;
    }
    case FailureCode::kPacketRead:
      return PacketText(f.packet);
    case FailureCode::kOutDir:
      // The folder's path leads the line when it is known; otherwise the failure's own path stands
      // in for it.
      return ShownName(f.folderPath.empty() ? f.path : f.folderPath) + ": " + FolderText(f);
    case FailureCode::kCommandLine:
      return f.reason;
  }
  return "failed";
}

Json FailureJson(const Failure& failure) {
  Json j;
  j["check"] = FailureCheck(failure);
  j["message"] = FailureText(failure);
  // Tests whether an offset is present, not its value, so a failure at byte 0 is written as 0 and
  // not as null. The key is there in both cases.
  if (failure.offset) {
    j["offsetBytes"] = *failure.offset;
  } else {
    j["offsetBytes"] = nullptr;
  }
  return j;
}


std::string ReadFaultText(const ReadFault& fault) {
  // strerror may reuse its buffer on a later call, so its text is copied into a string at once.
  return std::string(std::strerror(fault.error)) + " at byte " + std::to_string(fault.offset);
}

// Only the first two problems read f.error; the others are worded from the kind alone. The kinds
// that break out of the switch are those with no seekable file behind the path, and UnseekableName
// supplies the noun.
std::string OpenProblemText(const Failure& f) {
  switch (f.open) {
    case OpenProblem::kNotFound:
    case OpenProblem::kSystemError: return ErrorNumberText(f.error);
    case OpenProblem::kFolder: return "is a directory";
    case OpenProblem::kLinkOnTheWay: return "changed since the walk: a symbolic link now stands on its way";
    case OpenProblem::kReplaced: return "changed since the walk: its name now leads to another file";
    case OpenProblem::kStandardInput:
    case OpenProblem::kPipe:
    case OpenProblem::kSocket:
    case OpenProblem::kCharacterDevice:
    case OpenProblem::kBlockDevice:
    case OpenProblem::kSpecialFile: break;
  }
  return std::string("needs a seekable file, not ") + UnseekableName(f.open);
}

std::string ErrorNumberText(const ErrorNumber& error) {
  // The braces fill SystemError by position, errno value first and Windows code second.
  return SystemErrorText(SystemError{error.errnoValue, error.windowsCode});
}

// Output is flushed before the error is emitted, so that on a shared terminal the message comes
// after the text that was written before it.
void ReportError(const std::string& file, const std::string& message) {
  FlushOutput();
  EmitError("apedemux: " + ShownName(file) + ": " + message + "\n");
}

void ReportError(const std::string& file, const Failure& failure) { ReportError(file, FailureText(failure)); }

void ReportWarning(const std::string& file, const std::string& message) {
  FlushOutput();
  EmitError("apedemux: " + ShownName(file) + ": warning: " + message + "\n");
}

// Tests the same condition and uses the same text as WarningsJson. A new kind of warning has to be
// added to both, or text and JSON will disagree.
void ReportWarnings(const std::string& file, const FileLayout& layout) {
  if (layout.truncatedBy != 0) ReportWarning(file, TruncationText(layout));
}

Json WarningsJson(const FileLayout& layout) {
  // Starts as an empty array, so a file without warnings gets [] and not null.
  Json warnings = Json::array();
  if (layout.truncatedBy != 0) warnings.push_back(TruncationText(layout));
  return warnings;
}

// Members appear in the document in the order of these calls. A null layout, which is the default,
// leaves the key out altogether.
void WriteFailedFile(JsonDocument& doc, const std::string& file, const Failure& failure, const Json& layout) {
  doc.BeginFile();
  doc.FileMember(file);
  if (!layout.is_null()) doc.Member("layout", layout);
  doc.Member("ok", false);
  doc.Member("error", FailureJson(failure));
  doc.EndFile();
}

// A null document means text mode: the line on standard error is then the whole report.
void ReportFailure(JsonDocument* doc, const std::string& file, const Failure& failure) {
  ReportError(file, failure);
  if (doc != nullptr) WriteFailedFile(*doc, file, failure);
}

// Finish writes the end of the document, so the caller must add nothing to it afterwards and
// should just return the outcome.
Outcome FailTheFile(JsonDocument* doc, const std::string& file, const Failure& failure) {
  ReportFailure(doc, file, failure);
  if (doc != nullptr) doc->Finish(false);
  return Outcome::kFailed;
}
