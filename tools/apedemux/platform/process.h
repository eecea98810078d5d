// This process as the system runs it: the cores it may use, the files it may
// still open, and its id. The
// platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_PROCESS_H
#define TOOLS_APEDEMUX_PLATFORM_PROCESS_H

#include <optional>

#include "tools/apedemux/platform/system_error.h"

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// The files this process may still open at once: its limit on open
// descriptors (RLIMIT_NOFILE's soft limit) less those open now. Nothing
// where the limit bounds no count the tool could reach (none is set, or it
// passes 65536; Windows, whose handles have no such limit).
std::optional<unsigned> FreeDescriptors();

// Whether an open was refused for want of a descriptor: every one this
// process may hold is in use (EMFILE), or the system's (ENFILE); a wait for
// another file to be closed may give one.
bool OutOfDescriptors(const SystemError& error);

// This process's id, for names no other run shares.
unsigned long ProcessId();

#endif  // TOOLS_APEDEMUX_PLATFORM_PROCESS_H
