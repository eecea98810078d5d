/*
 * Maps a command's outcome to the process's exit number and builds the two help texts that explain
 * those numbers. Both texts take the numbers from the ExitStatus constants through Status, so they
 * follow a changed constant. Their signals come from HelpedStopSignals, listed status first in one
 * and signal first in the other.
 */
#include "tools/apedemux/cli/exit_status.h"

#include <vector>

#include "tools/apedemux/platform/signals.h"

namespace {

std::string Status(int status) { return std::to_string(status); }
// The same sum ExitStatusOf makes for kInterrupted; the two must stay alike, or the help names a
// status the process does not return.
std::string StoppedBy(const StopSignal& signal) { return Status(kExitSignalBase + signal.number); }

// A signal as a user knows it: the key that sends it, or its name.
std::string SignalWord(StopKind kind) {
  switch (kind) {
    case StopKind::kCtrlC: return "Ctrl-C";
    case StopKind::kCtrlBreak: return "Ctrl-Break";
    case StopKind::kTerminate: return "SIGTERM";
    case StopKind::kHangUp: return "SIGHUP";
  }
  return "a signal";
}

// The statuses first: "130 Ctrl-C, 143 SIGTERM, 129 SIGHUP".
std::string StatusesOfSignals() {
  std::string words;
  for (const StopSignal& signal : HelpedStopSignals()) {
    // The separator goes before every entry but the first, so an empty list gives an empty string.
    words += (words.empty() ? "" : ", ") + StoppedBy(signal) + " " + SignalWord(signal.kind);
  }
  return words;
}

// The signals first: "Ctrl-C (130), SIGTERM (143) or SIGHUP (129)".
std::string SignalsWithStatuses() {
  const std::vector<StopSignal> signals = HelpedStopSignals();
  std::string words;
  for (size_t i = 0; i < signals.size(); ++i) {
    // Of three signals, i = 1 gets ", " and i = 2, the last, " or "; of two, only " or " is used.
    if (i > 0) words += i + 1 == signals.size() ? " or " : ", ";
    words += SignalWord(signals[i].kind) + " (" + StoppedBy(signals[i]) + ")";
  }
  return words;
}

}  // namespace

int ExitStatusOf(Outcome outcome, int interruptSignal) {
  switch (outcome) {
    case Outcome::kDone: return kExitSuccess;
    case Outcome::kFailed: return kExitFailed;
    case Outcome::kNotTaken: return kExitNotTaken;
    case Outcome::kInterrupted: return kExitSignalBase + interruptSignal;
  }
  // Reached only by a value outside the cases above, which then counts as a failure, not a
  // success.
  return kExitFailed;
}

std::string ExitStatusHelp() {
  return "Exit codes: " + Status(kExitSuccess) + " success, " + Status(kExitFailed) +
         " a file failed (or a write to standard output), " + Status(kExitWrongCommandLine) +
         " a wrong command line, " + Status(kExitNotTaken) +
         " verify: nothing damaged or unreadable, but a file the module does not take, " + Status(kExitSignalBase) +
         " + the signal when stopped by one (" + StatusesOfSignals() + "), " + Status(kExitReaderGone) +
         " the reader of the output gone (a closed pipe).";
}

// AddVerify appends this to the end of verify's description, so it starts a new sentence.
std::string VerifyExitStatusHelp() {
  return "Exit code " + Status(kExitSuccess) + " when every file is intact and taken by the module; " +
         Status(kExitFailed) +
         " when one is damaged or unreadable, none was found, or a folder named holds no APE file; " +
         Status(kExitNotTaken) + " when nothing is damaged or unreadable but a file is not taken by the module; " +
         Status(kExitSignalBase) + " + the signal after " + SignalsWithStatuses();
}
