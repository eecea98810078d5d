#include "tools/apedemux/platform/output_write.h"

#include <io.h>

#include <algorithm>
#include <cerrno>

// The C runtime's write to a file or a pipe blocks until it is taken, and no
// signal of Windows interrupts it.
OutputWrite WriteStandardOutput(const char* data, size_t size) {
  OutputWrite w;
  while (w.written < size) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(size - w.written, 1u << 30));
    const int n = _write(1, data + w.written, chunk);
    if (n <= 0) {
      w.error = ErrnoError(n < 0 ? errno : EIO);
      return w;
    }
    w.written += static_cast<size_t>(n);
  }
  w.done = true;
  return w;
}
