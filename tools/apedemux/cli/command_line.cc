#include "tools/apedemux/cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <optional>

#include "tools/apedemux/cli/exit_status.h"
#include "tools/apedemux/platform/command_line.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/render/seek_output.h"

#ifndef APEDEMUX_VERSION
#define APEDEMUX_VERSION "0"
#endif

namespace {

constexpr const char* kCommands[] = {"info", "frames", "packets", "seek", "verify", "help"};

// What --help opens with: what the tool is, in two lines, then each command
// as it is typed, its main options in brackets, and what it does; on a
// system that starts a program with the paths dropped on it, that a drop
// is verify. CLI11's usage and options follow, and the exit codes end it.
std::string HelpHead() {
  std::string head =
      "apedemux: what the APE demuxer module makes of a file, and a check of files and folders for damage.\n"
      "Times show twice: on the module's base, 46080 blocks a second (what hosts see), and the audio's own.\n"
      "\n"
      "apedemux info [--json] FILE...\n"
      "    the probe's record, the stream's facts, the file's layout, the tags' values\n"
      "apedemux frames [--json] FILE\n"
      "    the frame table, each row as it is made\n"
      "apedemux packets [--out DIR] [--json] FILE\n"
      "    ReadPacket to the end; --out DIR writes each packet as a file\n"
      "apedemux seek [--json] FILE TIME...\n"
      "    the frame SeekToTime chooses for each target (90, 1:30, .5, 64000001t), and the packet after it\n"
      "apedemux verify [-j N] [-q] [--layout] [--json] [--manifest FILE [--budget DURATION]] PATH...\n"
      "    files and folders on every core: one line a file (MD5, frames, layout), a summary\n";
  if (DroppedPathsStartPrograms()) {
    head += "    (files or a folder dropped on apedemux.exe are verified so)\n";
  }
  head +=
      "apedemux help [COMMAND]\n"
      "    this text, or a command's, with every option (also: apedemux COMMAND --help)\n";
  return head;
}

bool IsCommand(const std::string& word) {
  for (const char* c : kCommands) {
    if (word == c) return true;
  }
  return false;
}

// Whether |word| stands in |words| before |command|.
bool ComesBefore(const std::vector<std::string>& words, const std::string& word, const std::string& command) {
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == word) return true;
    if (words[i] == command) return false;
  }
  return false;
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

// verify's --budget: whole numbers each with its unit, h, m or s ("90m",
// "2h", "45s", "1h30m"); nothing for any other word.
std::optional<double> ParseBudget(const std::string& word) {
  if (word.empty()) return std::nullopt;
  double seconds = 0;
  uint64_t n = 0;
  bool digits = false;
  for (char c : word) {
    if (c >= '0' && c <= '9') {
      if (n > UINT64_C(1) << 40) return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
      digits = true;
      continue;
    }
    const double unit = c == 'h' ? 3600 : c == 'm' ? 60 : c == 's' ? 1 : 0;
    if (unit == 0 || !digits) return std::nullopt;
    seconds += static_cast<double>(n) * unit;
    n = 0;
    digits = false;
  }
  if (digits) return std::nullopt;
  return seconds;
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

// The command line as CLI11 reads it: the commands and their options, each
// bound to the member it fills. It holds pointers into itself, and stays
// where it was made.
struct Grammar {
  Grammar();
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  // The command --help was given to, if any.
  std::string Topic() const {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    return chosen.empty() ? std::string() : chosen.front()->get_name();
  }
  // Whether the parse took --json, also where it stopped before setting
  // |options|.
  bool TookJson() { return app.get_option("--json")->count() > 0; }

  CLI::App app{HelpHead(), "apedemux"};
  CLI::App* info = nullptr;
  CLI::App* frames = nullptr;
  CLI::App* packets = nullptr;
  CLI::App* seek = nullptr;
  CLI::App* verify = nullptr;
  CLI::App* help = nullptr;

  CommandOptions options;
  std::vector<std::string> files;
  std::string file;
  std::string outDir;
  std::vector<std::string> times;
  std::string jobs;
  std::string budget;
  std::string helpTopic;

 private:
  void AddFileCommands();
  void AddVerify();
};

Grammar::Grammar() {
  app.set_version_flag("--version", "apedemux " APEDEMUX_VERSION);
  app.footer(ExitStatusHelp());
  app.require_subcommand(1);
  // A word starting with '/' is a path on every platform, never an option
  // (set before the commands are added: they take it from here).
  app.allow_windows_style_options(false);
  app.add_flag("--json", options.json, "One JSON document with stable keys instead of aligned tables, failures included");
  AddFileCommands();
  AddVerify();
  help = app.add_subcommand("help", "This text, or a command's");
  help->add_option("COMMAND", helpTopic, "A command");
  for (CLI::App* command : {info, frames, packets, seek, verify, help}) {
    command->fallthrough();
    command->group("");  // listed by the lines --help opens with
  }
}

void Grammar::AddFileCommands() {
  info = app.add_subcommand(
      "info", "What the probe reports, the stream's facts, the file's layout and what its tags say");
  info->add_option("FILE", files, "APE files")->required();
  frames = app.add_subcommand(
      "frames", "The frame table: position, size, skip, blocks, timestamp, module and audio start times");
  frames->add_option("FILE", file, "An APE file")->required();
  packets = app.add_subcommand(
      "packets", "ReadPacket to the end: length, prefix, timestamp or -, CRC-32 of the bytes after the prefix");
  packets->add_option("FILE", file, "An APE file")->required();
  packets
      ->add_option("--out", outDir,
                   "Write each packet's bytes, prefix included, as a file in DIR (made here; its parent must exist, "
                   "and DIR must be new or empty; one run at a time writes there, and no file is ever replaced)")
      ->type_name("DIR");
  seek = app.add_subcommand(
      "seek", "For each target, the frame chosen, the timestamp returned and the first packet that follows");
  seek->add_option("FILE", file, "An APE file")->required();
  seek->add_option("TIME", times,
                   "Seconds (\"90\", \"12.5\", \".5\", \"5.\", \"12.5s\"), minutes and seconds (\"1:30\"), hours, "
                   "minutes and seconds (\"1:02:03.5\"), each with up to 7 decimals, or 100-nanosecond ticks "
                   "(\"64000001t\"); a \"-\" in front for a time before the start")
      ->required();
}

void Grammar::AddVerify() {
  verify = app.add_subcommand(
      "verify",
      "Files and folders: frames against the file, its layout and tags, the stored MD5; one line a file in walk order, "
      "then a summary; what the walk cannot examine is a line of its own. " +
          VerifyExitStatusHelp());
  verify
      ->add_option("PATH", files,
                   "APE files, checked whatever their names, and folders, walked recursively in sorted order for every "
                   "file whose name ends in .ape (any case); symbolic links to folders inside them are not followed; "
                   "never empty")
      ->required();
  verify
      ->add_option("-j,--jobs", jobs,
                   "Files checked at once, a whole number from 1 (default: the cores this process may use; at most 8 a "
                   "core, and more than " +
                       std::to_string(kMostJobs) + " run as " + std::to_string(kMostJobs) + ")")
      ->type_name("N");
  verify->add_flag("--layout", options.layout,
                   "After each file's line, the whole detail it leaves out, its problems and its layout table");
  verify->add_flag("-q,--quiet", options.quiet,
                   "Lines only for what needs attention (a file damaged, not taken or unreadable, what the walk "
                   "cannot examine, a folder named that holds no APE file), then the summary; a file that is ok, or "
                   "has no MD5 (old layout) and is taken, gets no line. The exit code is the same; --json stays whole");
  verify
      ->add_option("--manifest", options.manifest,
                   "Remember the collection in FILE: the first run writes it (each file's path relative to FILE's "
                   "folder, size, modification time, XXH3-128 hash of the whole file, verdict and when it was read); "
                   "later runs compare and say in lines of their own what is new, changed (its modification time "
                   "too), DAMAGED (its bytes changed, its modification time did not), moved, or MISSING (exit code "
                   "1), then save FILE again. FILE.lock is held for the run: a second run on FILE fails at once")
      ->type_name("FILE");
  verify
      ->add_option("--accept", options.accept,
                   "With --manifest: take PATH's bytes as they are now, though its modification time did not change "
                   "(repeatable)")
      ->type_name("PATH");
  verify
      ->add_option("--forget", options.forget,
                   "With --manifest: drop PATH's record, a file that is gone for good (repeatable)")
      ->type_name("PATH");
  verify
      ->add_option("--budget", budget,
                   "With --manifest: read files for at most DURATION (90m, 2h, 45s, 1h30m): those never read first, "
                   "then those read longest ago; no file starts once it is spent. Every path is still walked; the "
                   "files not read are counted as left for a later run")
      ->type_name("DURATION");
}

CommandLine Wrong(const std::string& message, const std::string& command, bool json) {
  CommandLine line;
  line.ask = CommandLine::Ask::kWrong;
  line.json = json;
  line.wrong = message;
  line.wrongFor = command;
  return line;
}

CommandLine Help(const std::string& text, const std::string& topic, bool json) {
  CommandLine line;
  line.ask = CommandLine::Ask::kHelp;
  line.json = json;
  line.help = text;
  line.topic = topic;
  return line;
}

CommandLine Version(bool json) {
  CommandLine line;
  line.ask = CommandLine::Ask::kVersion;
  line.json = json;
  line.version = APEDEMUX_VERSION;
  return line;
}

CommandLine ToRun(Command command, std::vector<std::string> paths, const CommandOptions& options) {
  CommandLine line;
  line.ask = CommandLine::Ask::kRun;
  line.json = options.json;
  line.run.command = command;
  line.run.paths = std::move(paths);
  line.run.options = options;
  return line;
}

// A line the parse refused. A word the tool as a whole does not take is
// named as such: an option before the command (so -v is no --version), or
// the command itself; an option after the command is the command's to refuse.
CommandLine Refused(Grammar& g, const CLI::ParseError& e, const std::vector<std::string>& given) {
  // What the parse took before it failed: --json, and the command.
  std::string command;
  for (const CLI::App* sub : g.app.get_subcommands()) command = sub->get_name();
  const std::vector<std::string> extras = g.app.remaining(false);
  if (!extras.empty()) {
    const std::string& word = extras.front();
    if (command.empty()) {
      return Wrong((!word.empty() && word[0] == '-' ? "unknown option '" : "unknown command '") + word + "'", "",
                   g.TookJson());
    }
    if (!word.empty() && word[0] == '-' && ComesBefore(given, word, command)) {
      return Wrong("unknown option '" + word + "'", "", g.TookJson());
    }
  }
  return Wrong(e.what(), command, g.TookJson());
}

CommandLine ReadHelp(Grammar& g) {
  const bool json = g.options.json;
  if (g.helpTopic.empty()) {
    return Help(g.app.get_formatter()->make_help(&g.app, "apedemux", CLI::AppFormatMode::Normal), "", json);
  }
  if (!IsCommand(g.helpTopic)) return Wrong("no command '" + g.helpTopic + "' to help with", "help", json);
  return Help(g.app.get_subcommand(g.helpTopic)->help("apedemux"), g.helpTopic, json);
}

CommandLine ReadSeek(Grammar& g, const std::vector<std::string>& typed) {
  size_t next = 0;
  CommandLine line = ToRun(Command::kSeek, {TypedWord(g.file, typed, &next)}, g.options);
  for (const std::string& word : g.times) {
    const std::string t = TypedWord(word, typed, &next);
    SeekTargetError why = SeekTargetError::kNone;
    std::optional<SeekTarget> target = ParseSeekTarget(t, &why);
    if (!target) return Wrong("TIME " + t + " " + SeekTargetErrorText(why), "seek", g.options.json);
    line.run.targets.push_back(*target);
  }
  return line;
}

CommandLine ReadVerify(Grammar& g) {
  // An empty word names no file: the current folder is not meant.
  for (const std::string& f : g.files) {
    if (f.empty()) return Wrong("an empty PATH names no file or folder", "verify", g.options.json);
  }
  CommandLine line = ToRun(Command::kVerify, g.files, g.options);
  if (g.verify->get_option("--jobs")->count() > 0) {
    const std::optional<unsigned> n = ParseJobs(g.jobs);
    if (!n) return Wrong("-j needs a whole number of workers (1 or more)", "verify", g.options.json);
    line.run.options.jobs = *n;
  }
  const bool manifest = !g.options.manifest.empty();
  if (g.verify->get_option("--manifest")->count() > 0 && !manifest) {
    return Wrong("--manifest: FILE is empty", "verify", g.options.json);
  }
  for (const char* flag : {"--accept", "--forget", "--budget"}) {
    if (g.verify->get_option(flag)->count() > 0 && !manifest) {
      return Wrong(std::string(flag) + " needs --manifest", "verify", g.options.json);
    }
  }
  if (g.verify->get_option("--budget")->count() > 0) {
    const std::optional<double> seconds = ParseBudget(g.budget);
    if (!seconds) return Wrong("--budget needs a duration: 90m, 2h, 45s, 1h30m", "verify", g.options.json);
    line.run.options.budgetSeconds = *seconds;
  }
  return line;
}

// A line the parse took: what its command asks for, its words checked.
CommandLine ReadParsed(Grammar& g, const std::vector<std::string>& typed) {
  if (g.help->parsed()) return ReadHelp(g);
  if (g.info->parsed()) return ToRun(Command::kInfo, g.files, g.options);
  if (g.frames->parsed()) return ToRun(Command::kFrames, {g.file}, g.options);
  if (g.packets->parsed()) {
    if (g.packets->get_option("--out")->count() > 0 && g.outDir.empty()) {
      return Wrong("--out: DIR is empty", "packets", g.options.json);
    }
    CommandLine line = ToRun(Command::kPackets, {g.file}, g.options);
    line.run.outDir = g.outDir;
    return line;
  }
  if (g.seek->parsed()) return ReadSeek(g, typed);
  if (g.verify->parsed()) return ReadVerify(g);
  return Wrong("no command", "", g.options.json);
}

// Where the system joined the words after a quoted folder's trailing
// backslash into it, the line says so and how to type the folder: what
// would be read is not what was meant.
std::optional<CommandLine> SwallowedWords(const std::vector<std::string>& given) {
  std::string command;
  bool json = false;
  for (size_t i = 1; i < given.size(); ++i) {
    if (command.empty() && IsCommand(given[i])) command = given[i];
    if (given[i] == "--json") json = true;
  }
  for (size_t i = 1; i < given.size(); ++i) {
    const std::optional<std::string> folder = FolderThatSwallowedWords(given[i]);
    if (!folder) continue;
    return Wrong("a quoted folder ending in \\ swallowed the next words: type \"" + *folder +
                     "\" without its last \\, or \"" + *folder + "\\\\\"",
                 command, json);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> WithDroppedPaths(std::vector<std::string> words) {
  if (!DroppedPathsStartPrograms() || words.size() < 2) return words;
  const std::string& first = words[1];
  if (first.empty() || first[0] == '-' || IsCommand(first) || !PathExists(first)) return words;
  words.insert(words.begin() + 1, "verify");
  return words;
}

CommandLine ReadCommandLine(const std::vector<std::string>& given) {
  if (std::optional<CommandLine> swallowed = SwallowedWords(given)) return *swallowed;
  Grammar g;
  std::vector<std::string> typed;
  std::vector<std::string> words = WithNegativeTargets(given, &typed);
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  try {
    g.app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::CallForHelp&) {
    return Help(g.app.help(), g.Topic(), g.TookJson());
  } catch (const CLI::CallForAllHelp&) {
    return Help(g.app.help("", CLI::AppFormatMode::All), g.Topic(), g.TookJson());
  } catch (const CLI::CallForVersion&) {
    return Version(g.TookJson());
  } catch (const CLI::ParseError& e) {
    return Refused(g, e, given);
  }
  return ReadParsed(g, typed);
}
