// How a command ended, as a plain value: the command line turns it into the
// process's exit status (cli/exit_status.h), the one place its numbers are.
#ifndef TOOLS_APEDEMUX_RESULT_OUTCOME_H
#define TOOLS_APEDEMUX_RESULT_OUTCOME_H

enum class Outcome {
  kDone,         // every file went through; verify: each intact and taken by the module
  kFailed,       // a file failed, none was found, or a write to standard output failed
  kNotTaken,     // verify: nothing damaged or unreadable, but a file the module does not take
  kInterrupted,  // a signal stopped verify or packets --out (Interrupted())
};

#endif  // TOOLS_APEDEMUX_RESULT_OUTCOME_H
