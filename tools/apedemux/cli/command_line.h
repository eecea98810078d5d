// The tool's command line, read into a plain description of what it asks
// for: a command to run with what it was given, the help, the version, or
// why the line is wrong. Reading it prints nothing and runs nothing.
#ifndef TOOLS_APEDEMUX_CLI_COMMAND_LINE_H
#define TOOLS_APEDEMUX_CLI_COMMAND_LINE_H

#include <string>
#include <vector>

#include "tools/apedemux/check/seek_target.h"
#include "tools/apedemux/commands/commands.h"

enum class Command { kInfo, kFrames, kPackets, kSeek, kVerify };

// A command to run, each of its words read and checked.
struct CommandRun {
  Command command = Command::kInfo;
  std::vector<std::string> paths;   // info: the files; verify: the files and folders; else the one file
  std::string outDir;               // packets --out DIR; empty: no packet files
  std::vector<SeekTarget> targets;  // seek, in the order given
  CommandOptions options;
};

struct CommandLine {
  enum class Ask { kRun, kHelp, kVersion, kWrong };
  Ask ask = Ask::kWrong;
  bool json = false;     // --json, also on a line the parse refused
  CommandRun run;        // kRun
  std::string help;      // kHelp: the text
  std::string topic;     // kHelp: the command helped with; empty: the tool
  std::string version;   // kVersion: "1.0.0"
  std::string wrong;     // kWrong: what is wrong, in one line
  std::string wrongFor;  // kWrong: the command it was given to; empty: none
};

// |words| is the whole command line in UTF-8, the program's name first. On
// Windows, a word into which the system joined the words after a quoted
// folder's trailing backslash (FolderThatSwallowedWords) makes the line
// wrong, with how to type that folder.
CommandLine ReadCommandLine(const std::vector<std::string>& words);

// |words| (the program's name first) as the user meant them: where the
// system starts a program with the files and folders dropped on it as its
// words (DroppedPathsStartPrograms), a first word that is no command and no
// option but names a file or folder that exists is such a drop, and
// "verify" is put in front of the paths. Any other line, and every line on
// other systems, is left as it is (a path there is an unknown command).
// It asks the file system, where ReadCommandLine asks nothing.
std::vector<std::string> WithDroppedPaths(std::vector<std::string> words);

#endif  // TOOLS_APEDEMUX_CLI_COMMAND_LINE_H
