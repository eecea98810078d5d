/*
 * Asks the kernel what this process may still use: its affinity mask for cores, its descriptor
 * limit less the open descriptors for files. The descriptor count is a snapshot, which another
 * thread can outdate at once.
 */
#include "tools/apedemux/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include <thread>

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The call fails where the kernel's mask is larger than cpu_set_t; the fallback may itself
  // report 0, hence the floor of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::optional<unsigned> FreeDescriptors() {
  constexpr rlim_t kCounted = 65536;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > kCounted) {
    return std::nullopt;
  }
  // Every descriptor below the limit that is open now is one fewer to open.
  // One poll() asks of them all (POLLNVAL: not open); one call a descriptor
  // where it cannot.
  unsigned open = 0;
  std::vector<pollfd> fds;
  try {
    fds.resize(static_cast<size_t>(limit.rlim_cur));
  } catch (const std::bad_alloc&) {
    // An empty vector skips poll() and leads to the fcntl loop.
    fds.clear();
  }
  for (size_t fd = 0; fd < fds.size(); ++fd) fds[fd] = {static_cast<int>(fd), 0, 0};
  if (!fds.empty() && poll(fds.data(), static_cast<nfds_t>(fds.size()), 0) >= 0) {
    // With a limit of 1024 and only 0, 1 and 2 open, 1021 entries show POLLNVAL, so 3 are counted
    // and 1021 returned.
    for (const pollfd& p : fds) open += (p.revents & POLLNVAL) == 0 ? 1 : 0;
    return static_cast<unsigned>(limit.rlim_cur) - open;
  }
  for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return static_cast<unsigned>(limit.rlim_cur) - open;
}

bool OutOfDescriptors(const SystemError& error) { return error.errnoValue == EMFILE || error.errnoValue == ENFILE; }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }
