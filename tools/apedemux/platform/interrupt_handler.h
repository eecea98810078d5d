// The handler that CatchInterrupt (signals_posix.cc, signals_win.cc)
// installs, and that signals.cc defines beside what it records. For this
// layer alone; the platform layer uses only the standard library and the
// system.
#ifndef TOOLS_APEDEMUX_PLATFORM_INTERRUPT_HANDLER_H
#define TOOLS_APEDEMUX_PLATFORM_INTERRUPT_HANDLER_H

// Records |signal| unless one came before: the first alone decides the exit
// code. Safe in a signal handler: it only sets an atomic.
extern "C" void OnInterrupt(int signal);

#endif  // TOOLS_APEDEMUX_PLATFORM_INTERRUPT_HANDLER_H
