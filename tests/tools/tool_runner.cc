#include "tests/tools/tool_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/tool_fixtures.h"

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

namespace {

// The process that made its work folder removes it as it ends, so that runs
// of the suites leave nothing behind (a tree of 30,000 folders, streams of
// many megabytes); APEDEMUX_KEEP_TEST_WORK set keeps it for a look.
pid_t workOwner = 0;
std::string* workFolder = nullptr;

void RemoveWorkDir() {
  if (workFolder == nullptr || getpid() != workOwner || std::getenv("APEDEMUX_KEEP_TEST_WORK") != nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(*workFolder, ignored);
}

}  // namespace

std::string WorkDir() {
  // CTest runs every case as its own process, several at once.
  static const std::string dir = [] {
    const std::string d = std::string(APEDEMUX_TEST_WORK_DIR) + "/p" + std::to_string(getpid());
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    workOwner = getpid();
    workFolder = new std::string(d);
    std::atexit(RemoveWorkDir);
    return d;
  }();
  return dir;
}

ToolRun RunTool(const std::string& dir, const std::string& args) {
  static int serial = 0;
  const std::string base = WorkDir() + "/run-" + std::to_string(++serial);
  const std::string command = "cd '" + dir + "' && '" + APEDEMUX_PATH + "' " + args + " >'" + base +
                              ".out' 2>'" + base + ".err' </dev/null";
  const int status = std::system(command.c_str());
  ToolRun run;
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = ReadText(base + ".out");
  run.err = ReadText(base + ".err");
  return run;
}

// verify's summary gives its rate only for a run of 0.1 s or more: the time
// and the rate, or the time alone, read as one mask, so that a golden file
// does not depend on how long its run took.
std::string MaskTimes(const std::string& text) {
  static const std::regex summary(R"( in [0-9]+\.[0-9]+ s( \([0-9]+\.[0-9] MB/s\))?)");
  static const std::regex json(R"(("wallSeconds"|"megabytesPerSecond"): [0-9.e+-]+)");
  return std::regex_replace(std::regex_replace(text, summary, " in T s (R MB/s)"), json, "$1: 0");
}

void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(APEDEMUX_GOLDEN_DIR) + "/" + name;
  const std::string masked = MaskTimes(actual);
  if (std::getenv("APEDEMUX_UPDATE_GOLDEN") != nullptr) {
    WriteText(path, masked);
    return;
  }
  EXPECT_EQ(ReadText(path), masked) << "golden file " << name;
}

std::string ArgsName(const std::string& args) {
  if (args.empty()) return "no_arguments";
  // A sign is a word's own ("-j +4" and "-j -4" are two rows).
  std::string named;
  for (char c : args) named += c == '+' ? std::string("plus") : std::string(1, c);
  return CaseName(named);
}

std::string FixtureDir() {
  static const std::string dir = [] {
    const std::string d = WorkDir() + "/fixtures";
    std::filesystem::create_directories(d);
    for (const ToolFixture& f : ToolFixtures()) {
      WriteText(d + "/" + f.name, std::string(f.bytes.begin(), f.bytes.end()));
    }
    // verify's folder tree, and beside it links, which Wine cannot show as
    // such: one that leads nowhere (a file that cannot be read, whoever runs
    // the test), one to a folder, which the walk does not follow, one to a
    // file, which it checks, and a hard link to the same file, another name
    // of it that shares its check.
    EXPECT_TRUE(WriteVerifyTree(d));
    std::filesystem::create_directories(d + "/empty");
    std::filesystem::create_directories(d + "/links");
    std::filesystem::create_symlink("nowhere.ape", d + "/links/gone.ape");
    std::filesystem::create_directory_symlink("../tree/albums", d + "/links/albums");
    std::filesystem::create_symlink("../tree/albums/Good.APE", d + "/links/good.ape");
    std::filesystem::create_hard_link(d + "/tree/albums/Good.APE", d + "/links/hard.ape");
    return d;
  }();
  return dir;
}

nlohmann::json RunJson(const std::string& args, int exitCode) {
  const ToolRun run = RunTool(FixtureDir(), args);
  EXPECT_EQ(run.exitCode, exitCode) << args << "\n" << run.err;
  return nlohmann::json::parse(run.out);
}

const nlohmann::json& OnlyFile(const nlohmann::json& doc) {
  static const nlohmann::json kNone = nlohmann::json::object();
  if (!doc.contains("files") || doc["files"].size() != 1) {
    ADD_FAILURE() << "not one file entry: " << doc.dump();
    return kNone;
  }
  return doc["files"][0];
}
