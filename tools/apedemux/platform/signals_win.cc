#include "tools/apedemux/platform/signals.h"

#include <csignal>
#include <initializer_list>

#include "tools/apedemux/platform/interrupt_handler.h"

// mingw's C runtime calls the handler on the console's control thread, and
// sets the signal back to its default first: a second Ctrl-C ends the tool.
void CatchInterrupt() {
  for (const int signal : {SIGINT, SIGBREAK}) {
    if (std::signal(signal, OnInterrupt) == SIG_IGN) std::signal(signal, SIG_IGN);
  }
}

std::vector<StopSignal> HelpedStopSignals() {
  return {{StopKind::kCtrlC, SIGINT}, {StopKind::kCtrlBreak, SIGBREAK}};
}

// Windows has no SIGPIPE: a write to a closed pipe fails already.
void IgnoreClosedPipeSignal() {}

// Windows has no SIGXFSZ.
void IgnoreFileSizeSignal() {}
