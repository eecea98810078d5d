// This process as the system runs it: the cores it may use and its id. The
// platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_PROCESS_H
#define TOOLS_APEDEMUX_PLATFORM_PROCESS_H

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// This process's id, for names no other run shares.
unsigned long ProcessId();

#endif  // TOOLS_APEDEMUX_PLATFORM_PROCESS_H
