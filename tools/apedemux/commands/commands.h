// The five commands of apedemux. Each writes its report to standard output
// (an aligned table, or one JSON document with --json, failures included),
// each failure as one line on standard error, and returns how it ended:
// kDone when every file went through, kFailed when one failed. A command
// stops early once a write to standard output has failed.
#ifndef TOOLS_APEDEMUX_COMMANDS_COMMANDS_H
#define TOOLS_APEDEMUX_COMMANDS_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/check/seek_target.h"
#include "tools/apedemux/result/outcome.h"

struct CommandOptions {
  bool json = false;
  bool layout = false;  // verify: each file's layout table after its line
  bool quiet = false;   // verify: no line for a file that passes (ok, or no MD5 and taken); JSON stays whole
  unsigned jobs = 0;    // verify: files checked at once; 0, the cores the process may use
  // verify --manifest FILE (empty: none), with the paths whose silent
  // change is accepted and whose records are forgotten, and --budget.
  std::string manifest;
  std::vector<std::string> accept, forget;
  std::optional<double> budgetSeconds;
};

Outcome RunInfo(const std::vector<std::string>& files, const CommandOptions& options);
Outcome RunFrames(const std::string& file, const CommandOptions& options);
// kInterrupted when a signal stopped it writing packet files.
Outcome RunPackets(const std::string& file, const std::string& outDir, const CommandOptions& options);
Outcome RunSeek(const std::string& file, const std::vector<SeekTarget>& targets, const CommandOptions& options);
// kDone when every file checked is intact and taken by the module; kFailed
// when a file is damaged or unreadable, or no file was found; kNotTaken
// when nothing is damaged or unreadable but a file is not taken by the
// module (a tag in front, an older version); kInterrupted after an
// interrupt.
Outcome RunVerify(const std::vector<std::string>& paths, const CommandOptions& options);

#endif  // TOOLS_APEDEMUX_COMMANDS_COMMANDS_H
