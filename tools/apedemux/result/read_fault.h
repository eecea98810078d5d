// A read of a file that failed, as a plain value.
#ifndef TOOLS_APEDEMUX_RESULT_READ_FAULT_H
#define TOOLS_APEDEMUX_RESULT_READ_FAULT_H

#include <cstdint>

// A read that failed: where in the file, and the system's reason (an errno
// value).
struct ReadFault {
  uint64_t offset = 0;
  int error = 0;
  bool operator==(const ReadFault& o) const { return offset == o.offset && error == o.error; }
};

#endif  // TOOLS_APEDEMUX_RESULT_READ_FAULT_H
