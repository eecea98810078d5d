#include "tools/apedemux/platform/process.h"

#include <sched.h>
#include <unistd.h>

#include <thread>

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
