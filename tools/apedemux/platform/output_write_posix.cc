#include "tools/apedemux/platform/output_write.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "tools/apedemux/platform/signals.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the reader is given once a signal has stopped the run.
constexpr std::chrono::milliseconds kLastMoment{250};

// Whether standard output takes more bytes before |deadline| (none: no
// limit); false also when it has failed, which the next write reports. A
// signal ends a wait without a deadline: the caller then waits anew, with one.
bool Writable(const Clock::time_point* deadline) {
  int timeout = -1;
  if (deadline != nullptr) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    timeout = static_cast<int>(std::max<long long>(left, 0));
  }
  pollfd out{1, POLLOUT, 0};
  const int ready = poll(&out, 1, timeout);
  return ready > 0 || (ready < 0 && errno == EINTR && deadline == nullptr);
}

}  // namespace

OutputWrite WriteStandardOutput(const char* data, size_t size) {
  // Set at the first wait after the signal, for the rest of the run.
  static Clock::time_point deadline;
  static bool counting = false;
  OutputWrite w;
  while (w.written < size) {
    size_t chunk = size - w.written;
    if (Interrupted()) {
      if (!counting) deadline = Clock::now() + kLastMoment;
      counting = true;
      // At most what a pipe or a socket that polls writable takes at once:
      // such a write does not block.
      if (!Writable(&deadline)) {
        w.interrupted = true;
        return w;
      }
      chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    const ssize_t n = write(1, data + w.written, chunk);
    if (n > 0) {
      w.written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;  // Interrupted() decides above
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Interrupted()) Writable(nullptr);
      continue;
    }
    w.error = ErrnoError(n < 0 ? errno : EIO);
    return w;
  }
  w.done = true;
  return w;
}
