// Runs the built apedemux as a user would, in a given folder, and captures
// what it prints and its exit code.
#ifndef TESTS_TOOLS_TOOL_RUNNER_H
#define TESTS_TOOLS_TOOL_RUNNER_H

#include <string>

#include <nlohmann/json.hpp>

#include "support/ape_fixture.h"
#include "tests/tools/tool_cases.h"

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A folder of this test process's own, made on first use, for fixtures,
// captured output and written packets.
std::string WorkDir();

// |args| is one string of words without spaces inside them.
ToolRun RunTool(const std::string& dir, const std::string& args);

// The text of a file, or "" when it cannot be read.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// verify's wall time and rate, which no two runs share, as "T" and "R" (0 in
// JSON).
std::string MaskTimes(const std::string& text);

// Compares |actual|, its times masked, with the golden file |name|; with
// APEDEMUX_UPDATE_GOLDEN set in the environment, rewrites the file instead.
void ExpectGolden(const std::string& name, const std::string& actual);

// A row's test name made of the tool's command line |args| alone (no
// arguments: "no_arguments"), so that a row added to a table renames no
// other; two rows whose words differ only in punctuation need words apart.
std::string ArgsName(const std::string& args);

// The fixtures, written once per test process, with verify's folder tree and
// beside it a folder of links.
std::string FixtureDir();

// The tool's JSON document for |args| run in FixtureDir(), its exit code
// expected to be |exitCode|.
nlohmann::json RunJson(const std::string& args, int exitCode = 0);

// The one file entry of a single-file command's document.
const nlohmann::json& OnlyFile(const nlohmann::json& doc);

#endif  // TESTS_TOOLS_TOOL_RUNNER_H
