// The command line's own words: the help and version, in text and JSON, and
// the exit codes the help states.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/tools/tool_runner.h"

namespace {

using Json = nlohmann::json;

// What --help says, in its order: what the tool is, each command as it is
// typed with its main options, the usage and options, then the exit codes.
// Each row is a whole line of the help (the intro's, its first).
const char* const kHelpInOrder[] = {
    "apedemux: what the APE demuxer module makes of a file, and a check of files and folders for damage.",
    "Times show twice: on the module's base, 46080 blocks a second (what hosts see), and the audio's own.",
    "apedemux info [--json] FILE...",
    "apedemux frames [--json] FILE",
    "apedemux packets [--out DIR] [--json] FILE",
    "apedemux seek [--json] FILE TIME...",
    "apedemux verify [-j N] [-q] [--layout] [--json] [--manifest FILE [--budget DURATION]] PATH...",
    "apedemux help [COMMAND]",
    "Usage: apedemux [OPTIONS] SUBCOMMAND",
    "  --json                      One JSON document with stable keys instead of aligned tables, failures included",
};

TEST(ToolHelp, HelpAndVersion) {
  const ToolRun help = RunTool(FixtureDir(), "--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  size_t at = 0;
  for (const char* line : kHelpInOrder) {
    SCOPED_TRACE(line);
    const size_t found = ("\n" + help.out).find("\n" + std::string(line) + "\n", at);
    ASSERT_NE(found, std::string::npos) << help.out;
    // The intro opens the help.
    if (at == 0) EXPECT_EQ(found, 0u) << help.out;
    at = found + std::string(line).size();
  }
  // The exit codes end it, on the last line.
  const size_t exitCodes = help.out.rfind("\nExit codes: ");
  ASSERT_NE(exitCodes, std::string::npos) << help.out;
  EXPECT_GT(exitCodes, at);
  EXPECT_EQ(help.out.find('\n', exitCodes + 1), help.out.size() - 1);
  // Up to the usage, no line is wider than a terminal's 100 columns.
  const std::string head = help.out.substr(0, help.out.find("Usage: "));
  for (size_t start = 0; start < head.size();) {
    const size_t end = head.find('\n', start);
    EXPECT_LE(end - start, 100u) << head.substr(start, end - start);
    start = end + 1;
  }
  const ToolRun helpCommand = RunTool(FixtureDir(), "help");
  EXPECT_EQ(helpCommand.exitCode, 0);
  EXPECT_EQ(helpCommand.out, help.out);
  const ToolRun seekHelp = RunTool(FixtureDir(), "seek --help");
  EXPECT_EQ(seekHelp.exitCode, 0);
  for (const char* form : {"ticks", "\"1:30\"", "\"1:02:03.5\"", "\".5\"", "\"5.\""}) {
    EXPECT_NE(seekHelp.out.find(form), std::string::npos) << form;
  }
  const ToolRun helpSeek = RunTool(FixtureDir(), "help seek");
  EXPECT_EQ(helpSeek.exitCode, 0);
  EXPECT_EQ(helpSeek.out, seekHelp.out);
  const ToolRun version = RunTool(FixtureDir(), "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "apedemux 1.0.0\n");
}

// The help's words on the exit codes, each sentence whole: the codes it
// names are those the tool gives (the error rows here, the verify and signal
// suites see them given).
struct HelpSentenceCase {
  const char* args;
  const char* sentence;
};

const HelpSentenceCase kExitCodeSentences[] = {
    {"--help",
     "\nExit codes: 0 success, 1 a file failed (or a write to standard output), 2 a wrong command line, 3 verify: "
     "nothing damaged or unreadable, but a file the module does not take, 128 + the signal when stopped by one (130 "
     "Ctrl-C, 143 SIGTERM, 129 SIGHUP), 141 the reader of the output gone (a closed pipe).\n"},
    {"verify --help",
     " Exit code 0 when every file is intact and taken by the module; 1 when one is damaged or unreadable, none was "
     "found, or a folder named holds no APE file; 3 when nothing is damaged or unreadable but a file is not taken by "
     "the module; 128 + the signal after Ctrl-C (130), SIGTERM (143) or SIGHUP (129)\n"},
};

TEST(ToolHelp, ExitCodesInWords) {
  for (const HelpSentenceCase& c : kExitCodeSentences) {
    SCOPED_TRACE(c.args);
    const ToolRun run = RunTool(FixtureDir(), c.args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find(c.sentence), std::string::npos) << run.out;
  }
}

// With --json, help and the version are one document like any other: the
// help's text is the one printed without --json, wherever --json stands.
struct JsonHelpCase {
  const char* args;
  const char* plain;  // the same request without --json
  const char* topic;  // null: the tool's own help
};

const JsonHelpCase kJsonHelp[] = {
    {"--json help", "help", nullptr},
    {"--json --help", "--help", nullptr},
    {"help --json", "help", nullptr},
    {"--json help verify", "help verify", "verify"},
    {"--json verify --help", "verify --help", "verify"},
    {"seek --help --json", "seek --help", "seek"},
};

TEST(ToolHelp, JsonDocuments) {
  for (const JsonHelpCase& c : kJsonHelp) {
    SCOPED_TRACE(c.args);
    const ToolRun plain = RunTool(FixtureDir(), c.plain);
    const ToolRun run = RunTool(FixtureDir(), c.args);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const Json doc = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc.at("command"), "help");
    EXPECT_TRUE(doc.at("files").empty());
    EXPECT_EQ(doc.at("topic"), c.topic != nullptr ? Json(c.topic) : Json(nullptr));
    EXPECT_EQ(doc.at("help"), plain.out);
    EXPECT_EQ(doc.at("ok"), true);
  }
  for (const char* args : {"--json --version", "--version --json"}) {
    SCOPED_TRACE(args);
    const ToolRun run = RunTool(FixtureDir(), args);
    EXPECT_EQ(run.exitCode, 0);
    const Json doc = Json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc, Json::parse(R"({"command": null, "files": [], "version": "1.0.0", "ok": true})"));
  }
}

}  // namespace
