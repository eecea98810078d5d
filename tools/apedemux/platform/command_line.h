// The command line as the tool reads it: UTF-8 words, as the user typed
// them on each system. The platform layer uses only the standard library
// and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_COMMAND_LINE_H
#define TOOLS_APEDEMUX_PLATFORM_COMMAND_LINE_H

#include <optional>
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

// Whether |word| is what Windows makes of a quoted folder typed with its
// trailing backslash and more words after it: the backslash escapes the
// closing quote, and the words that follow join the folder's ("D:\Music\"
// D:\Old arrives as the one word D:\Music" D:\Old, a '"' then a blank, which
// no Windows file name holds). Then the folder as typed, its last '\' gone
// (D:\Music); nothing for any other word, and for every word elsewhere, where
// the shell has read the quotes.
std::optional<std::string> FolderThatSwallowedWords(const std::string& word);

// Whether the system's file manager starts a program with the files and
// folders dropped on it as its words, and no others: Windows' Explorer does.
// Linux desktops start no program that way without a desktop entry saying
// how, and a shell's words that name no command are a mistyped line.
bool DroppedPathsStartPrograms();

#endif  // TOOLS_APEDEMUX_PLATFORM_COMMAND_LINE_H
