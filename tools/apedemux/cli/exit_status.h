// The process's exit status: the one place its numbers are written, and the
// help's words that name them.
#ifndef TOOLS_APEDEMUX_CLI_EXIT_STATUS_H
#define TOOLS_APEDEMUX_CLI_EXIT_STATUS_H

#include <string>

#include "tools/apedemux/result/outcome.h"

// The tool's exit statuses. A signal that stopped verify or packets --out
// gives kExitSignalBase + its number, as a shell shows it: 130 for SIGINT
// (Ctrl-C), 143 SIGTERM, 129 SIGHUP, and on Windows 149 for Ctrl-Break
// (SIGBREAK being 21).
enum ExitStatus : int {
  kExitSuccess = 0,           // every file went through
  kExitFailed = 1,            // a file failed, a write to standard output, or the tool itself
  kExitWrongCommandLine = 2,  // nothing was run
  kExitNotTaken = 3,          // verify: nothing damaged or unreadable, but a file the module does not take
  kExitSignalBase = 128,
  // The reader of standard output has gone: 128 + SIGPIPE, what a shell
  // shows for a filter that a closed pipe ended; the same on Windows, which
  // has no such signal.
  kExitReaderGone = 141,
};

// The status of a command that ended with |outcome|; |interruptSignal| is
// the signal that stopped it, when it was kInterrupted.
int ExitStatusOf(Outcome outcome, int interruptSignal);

// The help's words on the statuses: the tool's, after its options, and
// verify's, after what it checks. The signals they name are those this
// system has (HelpedStopSignals): Windows has no SIGTERM nor SIGHUP to stop
// a run, and Linux no Ctrl-Break.
std::string ExitStatusHelp();
std::string VerifyExitStatusHelp();

#endif  // TOOLS_APEDEMUX_CLI_EXIT_STATUS_H
