#include "tools/apedemux/render/standard_output.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "tools/apedemux/platform/console.h"

namespace {

std::string& FailureReason() {
  static std::string reason;
  return reason;
}

bool& ReaderGone() {
  static bool gone = false;
  return gone;
}

void NoteFailure() {
  const int error = errno;
  FailureReason() = error != 0 ? std::strerror(error) : "the write failed";
  ReaderGone() = IsClosedPipe(error);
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
  if (WriteToConsole(1, bytes)) return;
  errno = 0;
  if (text && TextLinesEndInCrlf()) {
    const std::string crlf = WithCrlf(bytes);
    std::cout.write(crlf.data(), static_cast<std::streamsize>(crlf.size()));
  } else {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!std::cout) NoteFailure();
}

}  // namespace

void Emit(const std::string& text) { Write(text, true); }

void EmitJson(const std::string& json) { Write(json, false); }

void EmitError(const std::string& text) {
  if (WriteToConsole(2, text)) return;
  std::cerr << (TextLinesEndInCrlf() ? WithCrlf(text) : text);
  std::cerr.flush();
}

bool OutputFailed() { return !FailureReason().empty(); }

bool FlushOutput() {
  if (OutputFailed()) return false;
  errno = 0;
  std::cout.flush();
  if (!std::cout) NoteFailure();
  return !OutputFailed();
}

std::string OutputFailureText() { return FailureReason(); }

bool OutputReaderGone() { return ReaderGone(); }
