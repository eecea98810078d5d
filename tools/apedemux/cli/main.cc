// apedemux: the module driven as a host drives it, from the command line.
#include "tools/apedemux/cli/tool_main.h"

int main(int argc, char** argv) { return ToolMain(argc, argv); }
