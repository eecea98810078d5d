// apedemux: the module driven as a host drives it, from the command line.
//
// Exit codes: 0 success, 1 a file failed, 2 the command line is wrong.
#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/apedemux/commands.h"
#include "tools/apedemux/platform.h"

#ifndef APEDEMUX_VERSION
// Used when the build defines no version. It must be a string literal, because it is joined to
// another literal for --version.
#define APEDEMUX_VERSION "0"
#endif

namespace {

constexpr int kUsageError = 2;

// Returns the exit code so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
  std::cerr << "apedemux: " << message << " (see apedemux --help)" << std::endl;
  return kUsageError;
}

int Run(int argc, char** argv) {
  CLI::App app{
      "apedemux: what the APE demuxer module makes of a file. info, packets and seek reach the module only "
      "through its two registrations, as a host does; frames and verify read the core's frame table.",
      "apedemux"};
  app.set_version_flag("--version", "apedemux " APEDEMUX_VERSION);
  app.footer("Exit codes: 0 success, 1 a file failed, 2 a wrong command line.");
  app.require_subcommand(1);
  CommandOptions options;
  app.add_flag("--json", options.json, "One JSON document with stable keys instead of aligned tables");

  // The options write into these variables by reference during the parse, so they must outlive it.
  // Commands can share |file| and |files| because exactly one command is accepted per run.
  std::vector<std::string> files;
  std::string file;
  std::string outDir;
  std::vector<std::string> times;

  CLI::App* info = app.add_subcommand("info", "What the probe reports, and the stream's facts");
  info->add_option("FILE", files, "APE files")->required();
  CLI::App* frames = app.add_subcommand("frames", "The frame table: position, size, skip, blocks, timestamp");
  frames->add_option("FILE", file, "An APE file")->required();
  CLI::App* packets = app.add_subcommand(
      "packets", "ReadPacket to the end: length, prefix, timestamp or -, CRC-32 of the bytes after the prefix");
  packets->add_option("FILE", file, "An APE file")->required();
  packets->add_option("--out", outDir, "Write each packet's bytes, prefix included, as a file in DIR")
      ->type_name("DIR");
  CLI::App* seek = app.add_subcommand(
      "seek", "For each target, the frame chosen, the timestamp returned and the first packet that follows");
  seek->add_option("FILE", file, "An APE file")->required();
  seek->add_option("TIME", times,
                   "Seconds (\"12.5\", \"12.5s\", up to 7 decimals) or 100-nanosecond ticks (\"125000000t\")")
      ->required();
  CLI::App* verify = app.add_subcommand(
      "verify", "A structural check: one line per problem, exit code 1 if there is any");
  verify->add_option("FILE", files, "APE files")->required();
  // Fallthrough hands an option that a command does not know to the main app, so --json works
  // after the command's name as well as before it.
  for (CLI::App* command : {info, frames, packets, seek, verify}) command->fallthrough();

  // The first word that is not an option names the command.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Skipping words with a dash is enough because the main app's options take no value. One that
    // did would have its value mistaken for the command here.
    if (word.empty() || word[0] == '-') continue;
    // This list must match the subcommands added above: a command missing from it is refused
    // before the parser sees it.
    if (word != "info" && word != "frames" && word != "packets" && word != "seek" && word != "verify") {
      return Usage("unknown command '" + word + "'");
    }
    break;
  }

  try {
    // CLI::Success derives from CLI::ParseError and must be caught first. --help and --version
    // arrive that way, and app.exit prints their text and returns 0; real parse errors get this
    // program's code 2 instead of the library's own.
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }

  if (info->parsed()) return RunInfo(files, options);
  if (frames->parsed()) return RunFrames(file, options);
  if (packets->parsed()) return RunPackets(file, outDir, options);
  if (seek->parsed()) {
    // All times are converted before RunSeek is called, so one malformed time ends the run with
    // code 2 before the file is touched.
    std::vector<SeekTarget> targets;
    for (const std::string& t : times) {
      std::optional<SeekTarget> target = ParseSeekTarget(t);
      if (!target) return Usage("TIME " + t + " is neither seconds nor ticks with the suffix t");
      targets.push_back(*target);
    }
    return RunSeek(file, targets, options);
  }
  if (verify->parsed()) return RunVerify(files, options);
  return Usage("no command");
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before Run, so that it precedes all output, the help text included.
  SetBinaryStandardOutput();
  // No failure of the tool's own (memory, a folder that cannot be listed)
  // ends it without a word.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // Flushing first puts the results printed so far ahead of the message when both streams go to
    // the same place.
    std::cout.flush();
    std::cerr << "apedemux: " << e.what() << std::endl;
    return 1;
  }
}
