// A failure in words: its line on standard error, its JSON object, and the
// entry of a file that failed in a JSON document. The one place that says
// what a Failure (failure.h) means.
#ifndef TOOLS_APEDEMUX_RENDER_FAILURE_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_FAILURE_OUTPUT_H

#include <string>

#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/result/failure.h"
#include "tools/apedemux/result/file_layout.h"
#include "tools/apedemux/result/outcome.h"

// The stable name of the check that failed: "signature", "version", "open",
// "packetRead", ...
std::string FailureCheck(const Failure& failure);
// The failure in one line: "no 'MAC ' signature at offset 0", "cannot read:
// Input/output error at byte 4096", ...
std::string FailureText(const Failure& failure);
// What a rejection means to a person, the first words of verify's line:
// "not an APE file", "made by an older encoder (version 3920): the player
// cannot open it", ...; with the stream behind an ID3v2 tag, that one's,
// "..., behind an ID3v2 tag in front".
std::string RejectionHeadline(const ParseRejection& rejection);
std::string RejectionHeadline(const ParseRejection& rejection, const ParseRejection& behindTag);
// The same in the fewest words, for verify's line, which leaves the rest to
// --layout and JSON: "made by an older encoder (3.92)", "not an APE file",
// "truncated: the file ends inside its header"; with the stream behind an
// ID3v2 tag in front, that one's, "..., behind an ID3v2 tag".
std::string RejectionLineWords(const ParseRejection& rejection);
std::string RejectionLineWords(const ParseRejection& rejection, const ParseRejection& behindTag);
// A stream's version as its encoder's release: 3920 -> "3.92"; empty for a
// version that is no release's (65535).
std::string EncoderRelease(uint32_t version);
// {"check", "message", "offsetBytes" (null when none is known)}.
Json FailureJson(const Failure& failure);
// "Input/output error at byte 4096": the system's reason, and where.
std::string ReadFaultText(const ReadFault& fault);
// Why a file did not open (kOpen, kNotSeekable), as verify's line tells it:
// the system's words ("No such file or directory"), "is a directory", or
// "needs a seekable file, not a pipe or FIFO" (a socket, ...).
std::string OpenProblemText(const Failure& failure);
// The system's words for |error| ("Permission denied").
std::string ErrorNumberText(const ErrorNumber& error);

// "apedemux: FILE: MESSAGE" on standard error.
void ReportError(const std::string& file, const std::string& message);
void ReportError(const std::string& file, const Failure& failure);
// "apedemux: FILE: warning: MESSAGE" on standard error.
void ReportWarning(const std::string& file, const std::string& message);

// A file's warnings, from its layout (a file that ends before the stream's
// declared end): each as a line on standard error, and all as the JSON
// array of the file's entry.
void ReportWarnings(const std::string& file, const FileLayout& layout);
Json WarningsJson(const FileLayout& layout);

// The entry of a file that failed in a JSON document: {"file", "layout"
// (when |layout| is not null), "ok": false, "error"}.
void WriteFailedFile(JsonDocument& doc, const std::string& file, const Failure& failure, const Json& layout = nullptr);
// The failure on standard error and, in a JSON document, as the file's entry.
void ReportFailure(JsonDocument* doc, const std::string& file, const Failure& failure);

// For the commands that take one file: reports |failure| as above, ends the
// JSON document, if any, as failed, and returns kFailed.
Outcome FailTheFile(JsonDocument* doc, const std::string& file, const Failure& failure);

#endif  // TOOLS_APEDEMUX_RENDER_FAILURE_OUTPUT_H
