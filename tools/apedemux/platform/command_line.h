// The command line as the tool reads it: UTF-8 words, as the user typed
// them on each system. The platform layer uses only the standard library
// and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_COMMAND_LINE_H
#define TOOLS_APEDEMUX_PLATFORM_COMMAND_LINE_H

#include <string>
#include <vector>

// The command line as UTF-8 words, the program's name first. On Windows the
// words are read wide from the system (the narrow |argv| is in the ANSI code
// page, which loses most names) and read as Windows users type them:
// - "/?" is "--help";
// - a word whose only '"' is its last character ends in '\' instead: the
//   system reads a quoted folder with its trailing backslash,
//   "D:\Music\Album\", as D:\Music\Album" (the backslash escaping the
//   closing quote), and no Windows file name holds a '"';
// - a word holding '*' or '?' is expanded as Windows tools do: the names it
//   matches in its folder, sorted, or the word itself when nothing matches.
// Elsewhere the shell has done all that, and |argv| is taken as it is.
std::vector<std::string> CommandLineUtf8(int argc, char** argv);

#endif  // TOOLS_APEDEMUX_PLATFORM_COMMAND_LINE_H
