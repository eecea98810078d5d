// What the command line itself prints: its help, the version, and the line
// (and with --json the document) of a wrong command line.
#ifndef TOOLS_APEDEMUX_RENDER_COMMAND_LINE_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_COMMAND_LINE_OUTPUT_H

#include <string>

// Help, or the version: the text, or with |json| one document holding it,
//   {"command": "help", "files": [], "topic": null or C, "help": TEXT, "ok": true}
//   {"command": null, "files": [], "version": V, "ok": true}.
// |topic| is the command helped with, empty for the tool's own help.
void PrintHelp(const std::string& text, const std::string& topic, bool json);
void PrintVersion(const std::string& version, bool json);

// A wrong command line: one line on standard error and, with |json|, the
// document saying so, for |command| (empty: none was given).
void PrintWrongCommandLine(const std::string& message, const std::string& command, bool json);

// On standard error, what a window that closes with the tool asks before it
// does: "Press a key to close this window."
void PrintClosingPrompt();

#endif  // TOOLS_APEDEMUX_RENDER_COMMAND_LINE_OUTPUT_H
