#include "tools/apedemux/platform/signals.h"

#include <csignal>
#include <initializer_list>

#include "tools/apedemux/platform/interrupt_handler.h"

// SA_RESTART: a read or write that the signal interrupts goes on, so that
// the summary and the end of a JSON document still reach standard output.
void CatchInterrupt() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

void IgnoreClosedPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }
