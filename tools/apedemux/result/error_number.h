// The system's number for why a call failed, as a plain value: what the
// platform layer gives (its SystemError), kept in a result so that only a
// renderer puts it in words.
#ifndef TOOLS_APEDEMUX_RESULT_ERROR_NUMBER_H
#define TOOLS_APEDEMUX_RESULT_ERROR_NUMBER_H

#include <cstdint>

// An errno value or, where that is 0, a code of Windows' own, which the
// system words itself.
struct ErrorNumber {
  int errnoValue = 0;
  uint32_t windowsCode = 0;
  bool operator==(const ErrorNumber& o) const { return errnoValue == o.errnoValue && windowsCode == o.windowsCode; }
};

#endif  // TOOLS_APEDEMUX_RESULT_ERROR_NUMBER_H
