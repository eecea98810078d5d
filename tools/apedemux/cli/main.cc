// apedemux: the module driven as a host drives it, from the command line.
//
// Exit codes: 0 success, 1 a file failed (or a write to standard output), 2
// the command line is wrong, 3 verify found nothing damaged or unreadable
// but a file the module does not take, 128 + the signal when one stopped
// verify or packets --out (130 SIGINT, 143 SIGTERM, 129 SIGHUP), 141 when
// the reader of standard output has gone.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/commands/commands.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/output.h"
#include "tools/apedemux/platform/command_line.h"
#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/signals.h"

#ifndef APEDEMUX_VERSION
#define APEDEMUX_VERSION "0"
#endif

namespace {

constexpr int kUsageError = 2;

constexpr const char* kCommands[] = {"info", "frames", "packets", "seek", "verify", "help"};

// What --help opens with: one short line per command.
constexpr const char* kCommandLines =
    "info FILE...       the probe's record, the stream's facts, the file's layout, the tags' values\n"
    "frames FILE        the frame table, each row as it is made\n"
    "packets FILE       ReadPacket to the end; --out DIR writes each packet as a file\n"
    "seek FILE TIME...  the frame SeekToTime chooses for each target, and the packet after it\n"
    "verify PATH...     files and folders on every core: one line a file (MD5, frames, layout), a summary\n"
    "help [COMMAND]     this text, or a command's\n"
    "\n"
    "apedemux: what the APE demuxer module makes of a file. info, packets and seek reach the module through its "
    "two registrations, as a host does; frames and verify read the core. Times are shown twice: on the module's "
    "base of 46080 blocks per second (what hosts see) and as the audio's own, at the stream's sample rate.";

bool IsCommand(const std::string& word) {
  for (const char* c : kCommands) {
    if (word == c) return true;
  }
  return false;
}

// Whether |word| stands in the command line before |command|.
bool ComesBefore(int argc, char** argv, const std::string& word, const std::string& command) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == word) return true;
    if (argv[i] == command) return false;
  }
  return false;
}

// A wrong command line: one line on standard error and, with --json, the
// document saying so.
int Usage(const std::string& message, const std::string& command, bool json) {
  if (json) {
    JsonDocument doc(command);
    doc.Finish(false, FailureJson(CommandLineFailure(message)));
    FlushOutput();
  }
  EmitError("apedemux: " + ShownName(message) + " (see apedemux --help)\n");
  return kUsageError;
}

// Help, or the version: the text, or with --json one document holding it,
//   {"command": "help", "files": [], "topic": null or C, "help": TEXT, "ok": true}
//   {"command": null, "files": [], "version": V, "ok": true}.
int PrintHelp(const std::string& text, const std::string& topic, bool json) {
  if (!json) {
    Emit(text);
    return 0;
  }
  JsonDocument doc("help");
  doc.FinishWith(Json{{"topic", topic.empty() ? Json(nullptr) : Json(topic)}, {"help", text}}, true);
  return 0;
}

int PrintVersion(bool json) {
  if (!json) {
    Emit("apedemux " APEDEMUX_VERSION "\n");
    return 0;
  }
  JsonDocument doc("");
  doc.FinishWith(Json{{"version", APEDEMUX_VERSION}}, true);
  return 0;
}

// verify's -j: a plain decimal from 1 up; more than kMostJobs run as
// kMostJobs. Nothing for any other word (" 4", "0x4", "4.0", "0").
constexpr unsigned kMostJobs = 4096;
std::optional<unsigned> ParseJobs(const std::string& word) {
  if (word.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min(n * 10 + static_cast<unsigned>(c - '0'), kMostJobs + 1);
  }
  if (n == 0) return std::nullopt;
  return std::min(n, kMostJobs);
}

// CLI11 reads a word that starts with "-." as a short option, though a seek
// target may ("-.5"; "-1:30" and "-5t" it takes as they are). After the seek
// command such a word reaches the parse as "-0.5", and |typed| keeps it as
// given, in order, for TypedWord to put back.
std::vector<std::string> WithNegativeTargets(std::vector<std::string> words, std::vector<std::string>* typed) {
  size_t i = 1;
  while (i < words.size() && !IsCommand(words[i])) ++i;
  if (i == words.size() || words[i] != "seek") return words;
  for (++i; i < words.size(); ++i) {
    if (words[i].rfind("-.", 0) == 0) {
      typed->push_back(words[i]);
      words[i].insert(1, "0");
    }
  }
  return words;
}

// |word| as typed: the next word WithNegativeTargets changed, when |word| is
// what it made of it.
std::string TypedWord(const std::string& word, const std::vector<std::string>& typed, size_t* next) {
  if (*next < typed.size() && word == "-0" + typed[*next].substr(1)) return typed[(*next)++];
  return word;
}

int Run(int argc, char** argv) {
  CLI::App app{kCommandLines, "apedemux"};
  app.set_version_flag("--version", "apedemux " APEDEMUX_VERSION);
  app.footer("Exit codes: 0 success, 1 a file failed (or a write to standard output), 2 a wrong command line, 3 verify: nothing damaged or unreadable, but a file the module does not take, 128 + the signal when stopped by one (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP), 141 the reader of the output gone (a closed pipe).");
  app.require_subcommand(1);
  // A word starting with '/' is a path on every platform, never an option
  // (set before the commands are added: they take it from here).
  app.allow_windows_style_options(false);
  CommandOptions options;
  app.add_flag("--json", options.json, "One JSON document with stable keys instead of aligned tables, failures included");

  std::vector<std::string> files;
  std::string file;
  std::string outDir;
  std::vector<std::string> times;
  std::string helpTopic;

  CLI::App* info = app.add_subcommand(
      "info", "What the probe reports, the stream's facts, the file's layout and what its tags say");
  info->add_option("FILE", files, "APE files")->required();
  CLI::App* frames = app.add_subcommand(
      "frames", "The frame table: position, size, skip, blocks, timestamp, module and audio start times");
  frames->add_option("FILE", file, "An APE file")->required();
  CLI::App* packets = app.add_subcommand(
      "packets", "ReadPacket to the end: length, prefix, timestamp or -, CRC-32 of the bytes after the prefix");
  packets->add_option("FILE", file, "An APE file")->required();
  packets
      ->add_option("--out", outDir,
                   "Write each packet's bytes, prefix included, as a file in DIR (made here; its parent must exist, "
                   "and DIR must be new or empty; one run at a time writes there, and no file is ever replaced)")
      ->type_name("DIR");
  CLI::App* seek = app.add_subcommand(
      "seek", "For each target, the frame chosen, the timestamp returned and the first packet that follows");
  seek->add_option("FILE", file, "An APE file")->required();
  seek->add_option("TIME", times,
                   "Seconds (\"90\", \"12.5\", \".5\", \"5.\", \"12.5s\"), minutes and seconds (\"1:30\"), hours, "
                   "minutes and seconds (\"1:02:03.5\"), each with up to 7 decimals, or 100-nanosecond ticks "
                   "(\"64000001t\"); a \"-\" in front for a time before the start")
      ->required();
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Files and folders: frames against the file, its layout and tags, the stored MD5; one line a file in walk order, "
      "then a summary; what the walk cannot examine is a line of its own. Exit code 0 when every file is intact and "
      "taken by the module; 1 when one is damaged or unreadable, none was found, or a folder named holds no APE file; 3 "
      "when nothing is damaged or unreadable but a file is not taken by the module; 128 + the signal after Ctrl-C (130), "
      "SIGTERM (143) or SIGHUP (129)");
  verify
      ->add_option("PATH", files,
                   "APE files, checked whatever their names, and folders, walked recursively in sorted order for every "
                   "file whose name ends in .ape (any case); symbolic links to folders inside them are not followed; "
                   "never empty")
      ->required();
  std::string jobs;
  verify
      ->add_option("-j,--jobs", jobs,
                   "Files checked at once, a whole number from 1 (default: the cores this process may use; at most 8 a "
                   "core, and more than " +
                       std::to_string(kMostJobs) + " run as " + std::to_string(kMostJobs) + ")")
      ->type_name("N");
  verify->add_flag("--layout", options.layout, "After each file's line, its problems and its layout table");
  verify->add_flag("-q,--quiet", options.quiet,
                   "Lines only for what needs attention (a file damaged, not taken or unreadable, what the walk "
                   "cannot examine, a folder named that holds no APE file), then the summary; a file that is ok, or "
                   "has no MD5 (old layout) and is taken, gets no line. The exit code is the same; --json stays whole");
  CLI::App* help = app.add_subcommand("help", "This text, or a command's");
  help->add_option("COMMAND", helpTopic, "A command");
  for (CLI::App* command : {info, frames, packets, seek, verify, help}) {
    command->fallthrough();
    command->group("");  // listed by the lines --help opens with
  }

  std::vector<std::string> typed;
  std::vector<std::string> words = WithNegativeTargets(std::vector<std::string>(argv, argv + argc), &typed);
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  // The command --help was given to, if any.
  const auto topic = [&app] {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? std::string() : chosen.front()->get_name();
  };
  // Whether the parse took --json, also where it stopped before setting
  // |options|.
  const auto json = [&app] { return app.get_option("--json")->count() > 0; };
  try {
    app.parse(argc, pointers.data());
  } catch (const CLI::CallForHelp&) {
    return PrintHelp(app.help(), topic(), json());
  } catch (const CLI::CallForAllHelp&) {
    return PrintHelp(app.help("", CLI::AppFormatMode::All), topic(), json());
  } catch (const CLI::CallForVersion&) {
    return PrintVersion(json());
  } catch (const CLI::ParseError& e) {
    // What the parse took before it failed: --json, and the command.
    std::string command;
    for (const CLI::App* sub : app.get_subcommands()) command = sub->get_name();
    // A word the tool as a whole does not take: an option before the
    // command (so -v is no --version), or the command itself. An option
    // after the command is the command's to refuse.
    const std::vector<std::string> extras = app.remaining(false);
    if (!extras.empty()) {
      const std::string& word = extras.front();
      if (command.empty()) {
        return Usage((!word.empty() && word[0] == '-' ? "unknown option '" : "unknown command '") + word + "'", "",
                     json());
      }
      if (!word.empty() && word[0] == '-' && ComesBefore(argc, argv, word, command)) {
        return Usage("unknown option '" + word + "'", "", json());
      }
    }
    return Usage(e.what(), command, json());
  }

  if (help->parsed()) {
    if (helpTopic.empty()) {
      return PrintHelp(app.get_formatter()->make_help(&app, "apedemux", CLI::AppFormatMode::Normal), "",
                       options.json);
    }
    if (!IsCommand(helpTopic)) {
      return Usage("no command '" + helpTopic + "' to help with", "help", options.json);
    }
    return PrintHelp(app.get_subcommand(helpTopic)->help("apedemux"), helpTopic, options.json);
  }
  if (info->parsed()) return RunInfo(files, options);
  if (frames->parsed()) return RunFrames(file, options);
  if (packets->parsed()) {
    if (packets->get_option("--out")->count() > 0 && outDir.empty()) {
      return Usage("--out: DIR is empty", "packets", options.json);
    }
    return RunPackets(file, outDir, options);
  }
  if (seek->parsed()) {
    size_t next = 0;
    file = TypedWord(file, typed, &next);
    std::vector<SeekTarget> targets;
    for (const std::string& word : times) {
      const std::string t = TypedWord(word, typed, &next);
      std::string why;
      std::optional<SeekTarget> target = ParseSeekTarget(t, &why);
      if (!target) return Usage("TIME " + t + " " + why, "seek", options.json);
      targets.push_back(*target);
    }
    return RunSeek(file, targets, options);
  }
  if (verify->parsed()) {
    // An empty word names no file: the current folder is not meant.
    for (const std::string& f : files) {
      if (f.empty()) return Usage("an empty PATH names no file or folder", "verify", options.json);
    }
    if (verify->get_option("--jobs")->count() > 0) {
      const std::optional<unsigned> n = ParseJobs(jobs);
      if (!n) return Usage("-j needs a whole number of workers (1 or more)", "verify", options.json);
      options.jobs = *n;
    }
    return RunVerify(files, options);
  }
  return Usage("no command", "", options.json);
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreClosedPipeSignal();
  SetBinaryStandardOutput();
  // Standard output has a buffer of its own; every write to it goes through
  // Emit, which notices when one fails.
  std::ios::sync_with_stdio(false);
  int status;
  // No failure of the tool's own (memory, a folder that cannot be listed)
  // ends it without a word.
  try {
    // The words as UTF-8 on every platform (read wide on Windows), then the
    // same Run.
    std::vector<std::string> words = CommandLineUtf8(argc, argv);
    std::vector<char*> pointers;
    for (std::string& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    status = Run(static_cast<int>(words.size()), pointers.data());
  } catch (const std::exception& e) {
    std::cout.flush();
    EmitError("apedemux: " + ShownName(e.what()) + "\n");
    status = 1;
  }
  if (!FlushOutput()) {
    // A reader that stopped reading is no failure to tell anyone about.
    if (OutputReaderGone()) return kClosedPipeExit;
    EmitError("apedemux: cannot write to standard output: " + OutputFailureText() + "\n");
    return 1;
  }
  return status;
}
