// The signals that end a run early, caught so that the run ends its work
// first, and the closed pipe, which ends no run. The platform layer uses
// only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_SIGNALS_H
#define TOOLS_APEDEMUX_PLATFORM_SIGNALS_H

// From the first call on, an interrupt (Ctrl-C, SIGINT), SIGTERM and SIGHUP
// no longer end the process: the first that comes makes Interrupted() true,
// and the command ends its work, says what it did (a closed JSON document,
// no temporary file left); InterruptSignal() says which came. A signal that
// was ignored when the tool started (`nohup`, a shell's `trap '' INT`) stays
// ignored. On Windows the C runtime gives Ctrl-C as SIGINT and Ctrl-Break as
// SIGBREAK, both caught; closing the console window is not a signal there,
// and ends the tool as it ends any console program.
void CatchInterrupt();
bool Interrupted();
// The number of the first of those signals that came, 0 before any.
int InterruptSignal();

// SIGPIPE never ends the tool: a write to a pipe whose reader has gone fails
// (IsClosedPipe), every command ends its work as after any failed write, and
// the tool ends as a closed pipe ends a filter, quietly. Called once, first.
void IgnoreClosedPipeSignal();

#endif  // TOOLS_APEDEMUX_PLATFORM_SIGNALS_H
