// Why a file failed: the check that failed, one line saying so, and the file
// offset it concerns where one is known. The tool's one form of a failure,
// on standard error as the line and in JSON as {check, message, offsetBytes}.
#ifndef TOOLS_APEDEMUX_FAILURE_H
#define TOOLS_APEDEMUX_FAILURE_H

#include <cstdint>
#include <optional>
#include <string>

#include "tools/apedemux/output.h"

struct Failure {
  std::string check;  // a stable name: "signature", "version", "open", "packetRead", ...
  std::string message;
  std::optional<uint64_t> offset;
  Json ToJson() const;
};

#endif  // TOOLS_APEDEMUX_FAILURE_H
