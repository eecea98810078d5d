#include "tools/apedemux/platform/signals.h"

#include <pthread.h>

#include <csignal>
#include <initializer_list>

#include "tools/apedemux/platform/interrupt_handler.h"

namespace {

// The thread that called CatchInterrupt, which writes standard output.
pthread_t writer;

// A signal that reaches another thread is passed on to the writer, so that
// its blocked write returns. pthread_kill is safe in a signal handler.
extern "C" void OnTerminatingSignal(int signal) {
  OnInterrupt(signal);
  if (pthread_equal(pthread_self(), writer) == 0) pthread_kill(writer, signal);
}

}  // namespace

// Without SA_RESTART: a write that the signal interrupts returns, and the
// output layer, seeing Interrupted(), gives the reader a last moment before
// it gives up (WriteStandardOutput). A signal at its default alone is
// caught: one ignored stays ignored, and a handler that something in the
// process installed before (a profiler's SIGPROF) is left to it.
void CatchInterrupt() {
  writer = pthread_self();
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPWR)
                           SIGPWR,
#endif
       }) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

std::vector<StopSignal> HelpedStopSignals() {
  return {{StopKind::kCtrlC, SIGINT}, {StopKind::kTerminate, SIGTERM}, {StopKind::kHangUp, SIGHUP}};
}

void IgnoreClosedPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }
