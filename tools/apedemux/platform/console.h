// Standard output and standard error as the system has them: a terminal or
// not, a Windows console, binary or text line ends, a reader that has gone.
// The platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_CONSOLE_H
#define TOOLS_APEDEMUX_PLATFORM_CONSOLE_H

#include <string>

// Whether standard error is a terminal (progress lines go there only then).
bool StandardErrorIsTerminal();
// Standard output and error write bytes as they are: the C runtime adds no
// "\r" of its own (the tool writes the line ends it means).
void SetBinaryStandardOutput();
// Whether the tool's text (not its JSON) ends its lines with "\r\n" where it
// goes to a file or a pipe: on Windows, as its programs write text (a console
// shows either); elsewhere "\n".
bool TextLinesEndInCrlf();

// Where standard output (1) or standard error (2) is a Windows console,
// writes |utf8| through the console's wide output, so that every name shows
// as it is, and returns true. Returns false where it is no console (a file,
// a pipe, or any stream elsewhere): the caller writes the UTF-8 bytes.
bool WriteToConsole(int stream, const std::string& utf8);
// Whether WriteToConsole writes |stream| (1 or 2) through the console.
bool StreamIsConsole(int stream);

// Whether the console the tool reads and writes is its own: Windows made it
// for the tool, as Explorer does for a program started with a double-click
// or with files dropped on it, and it closes when the tool ends, its words
// with it. True where no other process shares the console
// (GetConsoleProcessList) and standard input and output are both that
// console; false in a command prompt, where output goes to a file or a
// pipe, and everywhere but Windows. On Windows, APEDEMUX_TEST_OWN_CONSOLE=1
// in the environment makes it true, for the tests, which cannot start the
// tool from Explorer.
bool ConsoleIsOurOwn();

// Waits for one key on standard input: on a console, one key pressed (no
// Enter needed; Ctrl-C is a key then); from a file or a pipe, one byte read,
// or its end. Returns at once where there is no standard input.
void WaitForKey();

// Whether a write to standard output that failed with |error| (an errno
// value) failed because its reader has gone, as when `| more` or `| head`
// stops reading: the tool then ends quietly, as a program killed by SIGPIPE.
bool IsClosedPipe(int error);

#endif  // TOOLS_APEDEMUX_PLATFORM_CONSOLE_H
