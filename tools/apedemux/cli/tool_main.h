// The tool from end to end: its command line read, the help, the version or
// the command it asks for, and the process's exit status.
#ifndef TOOLS_APEDEMUX_CLI_TOOL_MAIN_H
#define TOOLS_APEDEMUX_CLI_TOOL_MAIN_H

// main's arguments as given; the exit status (exit_status.h). No failure of
// the tool's own (memory, a folder that cannot be listed) ends it without a
// word on standard error. Where the console is the tool's own
// (ConsoleIsOurOwn), it asks for a key and waits for one before it returns.
int ToolMain(int argc, char** argv);

#endif  // TOOLS_APEDEMUX_CLI_TOOL_MAIN_H
