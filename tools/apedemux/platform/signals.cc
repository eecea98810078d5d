/*
 * One atomic number is all the state here: the handler writes it, and the run polls it through the
 * two readers.
 */
#include "tools/apedemux/platform/signals.h"

#include <atomic>

#include "tools/apedemux/platform/interrupt_handler.h"

namespace {

// The first signal caught, 0 before any.
std::atomic<int> caught{0};

}  // namespace

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  // Swaps only while the value is still 0: a SIGTERM after a SIGINT leaves SIGINT in place.
  caught.compare_exchange_strong(none, signal);
}

bool Interrupted() { return caught.load() != 0; }
int InterruptSignal() { return caught.load(); }
