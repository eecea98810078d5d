// Standard output and standard error, written and checked in one place.
#ifndef TOOLS_APEDEMUX_RENDER_STANDARD_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_STANDARD_OUTPUT_H

#include <string>

// Every byte the tool prints on standard output goes through Emit (text) or
// the JsonDocument, buffered here and written whole (WriteStandardOutput).
// Once a write has failed (a full disk, a file past the size limit, a closed
// pipe, or a signal that stopped the run while the reader took nothing)
// nothing more is written and OutputFailed() stays true; the commands stop
// at their next row. Text ends its lines with "\n"; written to a file or a pipe
// on Windows, each becomes "\r\n", as Windows programs write text. A JSON
// document keeps "\n" everywhere: it is data, the same bytes on every
// platform.
void Emit(const std::string& text);
// A JSON document's bytes, as they are: its "\n" stay on every platform.
void EmitJson(const std::string& json);
bool OutputFailed();
// Flushes standard output; false when any write to it failed.
bool FlushOutput();
// Why the write failed: "No space left on device".
std::string OutputFailureText();
// Whether it failed because the reader of a pipe has gone: no failure to
// report, the tool just ends.
bool OutputReaderGone();
// Whether it failed because a signal stopped the run (Interrupted()) while
// standard output took nothing: no failure to report either, the tool ends
// with the signal's status.
bool OutputStoppedBySignal();

// While set (nullptr: not), |before| is called before each write of
// standard output's bytes, however they were buffered: it erases what
// standard error keeps in place on the terminal (the progress line), so that
// no line lands on it. It must not throw; it writes to standard error only.
void CallBeforeOutput(void (*before)(void*), void* context);

// Every line the tool prints on standard error goes through EmitError
// (|text| ends with its newline, or is a progress line's "\r..."), so that
// names show on a Windows console; its lines end as Emit's do.
void EmitError(const std::string& text);

#endif  // TOOLS_APEDEMUX_RENDER_STANDARD_OUTPUT_H
