// The little the tool needs of its platform. Everything that differs on
// Windows lives behind these functions; the rest of the tool is the same
// code on every platform.
#ifndef TOOLS_APEDEMUX_PLATFORM_H
#define TOOLS_APEDEMUX_PLATFORM_H

#include <filesystem>
#include <string>
#include <vector>

// Every path inside the tool is UTF-8 text. These two are the only crossings
// between that text and the platform's own paths (wide on Windows), so that
// any file name opens and prints as it was typed.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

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

// Whether standard error is a terminal (progress lines go there only then).
bool StandardErrorIsTerminal();
// Standard output and error write bytes as they are: the C runtime adds no
// "\r" of its own (the tool writes the line ends it means).
void SetBinaryStandardOutput();
// Whether the tool's text (not its JSON) ends its lines with "\r\n" where it
// goes to a file or a pipe: on Windows, as its programs write text (a console
// shows either); elsewhere "\n".
bool TextLinesEndInCrlf();

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// From the first call on, an interrupt (Ctrl-C, SIGINT) no longer ends the
// process: it makes Interrupted() true, and the command ends its work, says
// what it did and exits with kInterruptedExit.
void CatchInterrupt();
bool Interrupted();
constexpr int kInterruptedExit = 130;

// Where standard output (1) or standard error (2) is a Windows console,
// writes |utf8| through the console's wide output, so that every name shows
// as it is, and returns true. Returns false where it is no console (a file,
// a pipe, or any stream elsewhere): the caller writes the UTF-8 bytes.
bool WriteToConsole(int stream, const std::string& utf8);

// Whether a write to standard output that failed with |error| (an errno
// value) failed because its reader has gone, as when `| more` or `| head`
// stops reading: the tool then ends quietly, as a program killed by SIGPIPE.
bool IsClosedPipe(int error);

#endif  // TOOLS_APEDEMUX_PLATFORM_H
