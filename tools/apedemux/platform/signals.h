// The signals that end a run early, caught so that the run ends its work
// first, and those that end no run: the closed pipe and the file size limit.
// The platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_SIGNALS_H
#define TOOLS_APEDEMUX_PLATFORM_SIGNALS_H

#include <vector>

// From the first call on, the signals that would end the process and that a
// user, a service manager or a limit sends to stop it no longer end it: an
// interrupt (Ctrl-C, SIGINT), SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU and SIGPWR. The first that comes makes
// Interrupted() true, and the command ends its work, says what it did (a
// closed JSON document, no temporary file left); InterruptSignal() says which
// came. They interrupt a blocked write (no SA_RESTART), so that a run whose
// reader has stopped reading still answers them (WriteStandardOutput). A
// signal that was ignored when the tool started (`nohup`, a shell's
// `trap '' INT`) stays ignored. Called from the thread that writes standard
// output: a signal that another thread receives is passed on to it. On
// Windows the C runtime gives Ctrl-C as SIGINT and Ctrl-Break as SIGBREAK,
// both caught; closing the console window is not a signal there, and ends
// the tool as it ends any console program.
void CatchInterrupt();
bool Interrupted();
// The number of the first of those signals that came, 0 before any.
int InterruptSignal();

// The signals that stop a run which the help names, in the order it names
// them, each with its number on this system: on Linux Ctrl-C (SIGINT),
// SIGTERM and SIGHUP, those a user, a service manager and a closed terminal
// send (the manual lists the rest that CatchInterrupt catches); on Windows
// Ctrl-C and Ctrl-Break, the only two its C runtime passes on.
enum class StopKind { kCtrlC, kCtrlBreak, kTerminate, kHangUp };
struct StopSignal {
  StopKind kind;
  int number;
};
std::vector<StopSignal> HelpedStopSignals();

// SIGPIPE never ends the tool: a write to a pipe whose reader has gone fails
// (IsClosedPipe), every command ends its work as after any failed write, and
// the tool ends as a closed pipe ends a filter, quietly. Called once, first.
void IgnoreClosedPipeSignal();
// SIGXFSZ never ends the tool: a write past the limit on the size of files
// (`ulimit -f`) fails with "File too large", and the command ends as after
// any failed write, leaving nothing half-written. Called once, first.
void IgnoreFileSizeSignal();

#endif  // TOOLS_APEDEMUX_PLATFORM_SIGNALS_H
