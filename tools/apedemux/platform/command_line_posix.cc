/*
 * The shell has already expanded wildcards and read quotes, so words pass unchanged and both
 * queries answer no.
 */
#include "tools/apedemux/platform/command_line.h"

std::vector<std::string> CommandLineUtf8(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> FolderThatSwallowedWords(const std::string& /*word*/) { return std::nullopt; }

bool DroppedPathsStartPrograms() { return false; }
