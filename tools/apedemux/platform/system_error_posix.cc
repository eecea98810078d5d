#include "tools/apedemux/platform/system_error.h"

#include <cstring>

// No Windows code here: every failure is an errno value.
std::string SystemErrorText(const SystemError& error) { return std::strerror(error.errnoValue); }
