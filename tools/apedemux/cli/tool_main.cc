#include "tools/apedemux/cli/tool_main.h"

#include <exception>
#include <string>
#include <vector>

#include "tools/apedemux/cli/command_line.h"
#include "tools/apedemux/cli/exit_status.h"
#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/platform/command_line.h"
#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/signals.h"
#include "tools/apedemux/render/command_line_output.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"

namespace {

Outcome RunCommand(const CommandRun& run) {
  switch (run.command) {
    case Command::kInfo: return RunInfo(run.paths, run.options);
    case Command::kFrames: return RunFrames(run.paths.front(), run.options);
    case Command::kPackets: return RunPackets(run.paths.front(), run.outDir, run.options);
    case Command::kSeek: return RunSeek(run.paths.front(), run.targets, run.options);
    case Command::kVerify: return RunVerify(run.paths, run.options);
  }
  return Outcome::kFailed;
}

int Act(const CommandLine& line) {
  switch (line.ask) {
    case CommandLine::Ask::kRun: {
      // The signal is known once the command has ended.
      const Outcome outcome = RunCommand(line.run);
      return ExitStatusOf(outcome, InterruptSignal());
    }
    case CommandLine::Ask::kHelp:
      PrintHelp(line.help, line.topic, line.json);
      return kExitSuccess;
    case CommandLine::Ask::kVersion:
      PrintVersion(line.version, line.json);
      return kExitSuccess;
    case CommandLine::Ask::kWrong:
      PrintWrongCommandLine(line.wrong, line.wrongFor, line.json);
      return kExitWrongCommandLine;
  }
  return kExitFailed;
}

// The status of a run that ended with |status|, once its output is flushed:
// a failed flush decides it.
int Flushed(int status) {
  if (FlushOutput()) return status;
  // A reader that stopped reading is no failure to tell anyone about.
  if (OutputReaderGone()) return kExitReaderGone;
  // Nor one that a signal stopped while the reader took nothing.
  if (OutputStoppedBySignal()) return kExitSignalBase + InterruptSignal();
  EmitError("apedemux: cannot write to standard output: " + OutputFailureText() + "\n");
  return kExitFailed;
}

}  // namespace

int ToolMain(int argc, char** argv) {
  IgnoreClosedPipeSignal();
  IgnoreFileSizeSignal();
  SetBinaryStandardOutput();
  // A window that closes with the tool (a double-click, files dropped on
  // it) waits for a key, so that what the tool said can be read; started
  // with no words there, the tool says what it is.
  const bool ownConsole = ConsoleIsOurOwn();
  int status;
  try {
    // The words as UTF-8 on every platform (read wide on Windows).
    std::vector<std::string> words = WithDroppedPaths(CommandLineUtf8(argc, argv));
    if (ownConsole && words.size() == 1) words.push_back("--help");
    status = Act(ReadCommandLine(words));
  } catch (const std::exception& e) {
    FlushOutput();
    EmitError("apedemux: " + ShownName(e.what()) + "\n");
    status = kExitFailed;
  }
  status = Flushed(status);
  if (ownConsole) {
    PrintClosingPrompt();
    WaitForKey();
  }
  return status;
}
