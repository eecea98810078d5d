#include "tools/apedemux/render/standard_output.h"

#include <iostream>

#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/output_write.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

// What Emit has taken and not yet written: standard output's one buffer, of
// the size a C runtime gives it.
constexpr size_t kBuffered = 8192;

std::string& Pending() {
  static std::string pending;
  return pending;
}

std::string& FailureReason() {
  static std::string reason;
  return reason;
}

bool& ReaderGone() {
  static bool gone = false;
  return gone;
}

bool& StoppedBySignal() {
  static bool stopped = false;
  return stopped;
}

struct BeforeOutput {
  void (*call)(void*) = nullptr;
  void* context = nullptr;
};

BeforeOutput& Before() {
  static BeforeOutput before;
  return before;
}

void CallBefore() {
  if (Before().call != nullptr) Before().call(Before().context);
}

// Writes what is pending; once a write has failed, drops it.
void WritePending() {
  std::string& pending = Pending();
  if (pending.empty() || !FailureReason().empty()) {
    pending.clear();
    return;
  }
  CallBefore();
  const OutputWrite w = WriteStandardOutput(pending.data(), pending.size());
  pending.clear();
  if (w.done) return;
  if (w.interrupted) {
    StoppedBySignal() = true;
    FailureReason() = "interrupted";
    return;
  }
  FailureReason() = SystemErrorText(w.error);
  ReaderGone() = IsClosedPipe(w.error.errnoValue);
}

// |text| with each "\n" as "\r\n".
std::string WithCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Writes |bytes| to standard output as they are, or (|text|) with the
// platform's line ends where it is no console.
void Write(const std::string& bytes, bool text) {
  if (!FailureReason().empty()) return;
  // A console takes each line as it comes.
  if (StreamIsConsole(1)) {
    if (bytes.empty()) return;
    CallBefore();
    WriteToConsole(1, bytes);
    return;
  }
  Pending() += text && TextLinesEndInCrlf() ? WithCrlf(bytes) : bytes;
  if (Pending().size() >= kBuffered) WritePending();
}

}  // namespace

void Emit(const std::string& text) { Write(text, true); }

void EmitJson(const std::string& json) { Write(json, false); }

void CallBeforeOutput(void (*before)(void*), void* context) { Before() = {before, context}; }

void EmitError(const std::string& text) {
  if (WriteToConsole(2, text)) return;
  std::cerr << (TextLinesEndInCrlf() ? WithCrlf(text) : text);
  std::cerr.flush();
}

bool OutputFailed() { return !FailureReason().empty(); }

bool FlushOutput() {
  WritePending();
  return !OutputFailed();
}

std::string OutputFailureText() { return FailureReason(); }

bool OutputReaderGone() { return ReaderGone(); }

bool OutputStoppedBySignal() { return StoppedBySignal(); }
