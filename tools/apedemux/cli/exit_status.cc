#include "tools/apedemux/cli/exit_status.h"

#include <csignal>

namespace {

// The signals the help names, by the numbers they have on Linux; Windows
// gives SIGINT and SIGTERM the same, and has no SIGHUP.
constexpr int kHangUpSignal = 1;

std::string Status(int status) { return std::to_string(status); }
std::string StoppedBy(int signal) { return Status(kExitSignalBase + signal); }

}  // namespace

int ExitStatusOf(Outcome outcome, int interruptSignal) {
  switch (outcome) {
    case Outcome::kDone: return kExitSuccess;
    case Outcome::kFailed: return kExitFailed;
    case Outcome::kNotTaken: return kExitNotTaken;
    case Outcome::kInterrupted: return kExitSignalBase + interruptSignal;
  }
  return kExitFailed;
}

std::string ExitStatusHelp() {
  return "Exit codes: " + Status(kExitSuccess) + " success, " + Status(kExitFailed) +
         " a file failed (or a write to standard output), " + Status(kExitWrongCommandLine) +
         " a wrong command line, " + Status(kExitNotTaken) +
         " verify: nothing damaged or unreadable, but a file the module does not take, " + Status(kExitSignalBase) +
         " + the signal when stopped by one (" + StoppedBy(SIGINT) + " Ctrl-C, " + StoppedBy(SIGTERM) + " SIGTERM, " +
         StoppedBy(kHangUpSignal) + " SIGHUP), " + Status(kExitReaderGone) +
         " the reader of the output gone (a closed pipe).";
}

std::string VerifyExitStatusHelp() {
  return "Exit code " + Status(kExitSuccess) + " when every file is intact and taken by the module; " +
         Status(kExitFailed) +
         " when one is damaged or unreadable, none was found, or a folder named holds no APE file; " +
         Status(kExitNotTaken) + " when nothing is damaged or unreadable but a file is not taken by the module; " +
         Status(kExitSignalBase) + " + the signal after Ctrl-C (" + StoppedBy(SIGINT) + "), SIGTERM (" +
         StoppedBy(SIGTERM) + ") or SIGHUP (" + StoppedBy(kHangUpSignal) + ")";
}
