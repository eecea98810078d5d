// One file reached by verify under several names is read once: each of its
// names after the first in walk order says whose check it shares, the first
// carries the verdict at any -j, and the run fails or passes on the file's
// verdict alone.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/tools/tool_runner.h"

namespace {

// How a row's folder holds its file under a second name.
enum class SecondName {
  kHardLink,     // music/a.ape, and music/b.ape another link to it
  kNamedTwice,   // a.ape, named twice on the command line
  kLinkBeside,   // a.ape, and link.ape a symbolic link to it
  kNamedAndFound,  // music/a.ape, named and found again in the folder named
};

struct SameFileCase {
  const char* label;
  SecondName second;
  const char* fixture;  // the file's bytes (tool_fixtures.h)
  const char* args;     // after "verify -j N"
  int exitCode;
  const char* out;      // the whole of standard output, times masked
};

#define kDemoOk "ok (MD5 matches, 10 frames, 15.1 s)"
#define kCut "DAMAGED: truncated: 7990 of 16990 bytes missing"

const SameFileCase kSameFileCases[] = {
    {"hard_link_in_a_folder", SecondName::kHardLink, "demo.ape", "music", 0,
     "music/a.ape: " kDemoOk "\n"
     "music/b.ape: the same file as music/a.ape (checked above)\n"
     "verify: 1 file checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
     "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n"},
    {"path_named_twice", SecondName::kNamedTwice, "demo.ape", "a.ape a.ape", 0,
     "a.ape: " kDemoOk "\n"
     "a.ape: the same file as a.ape (checked above)\n"
     "verify: 1 file checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
     "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n"},
    // The link comes first in walk order: its line carries the verdict.
    {"link_named_before_its_file", SecondName::kLinkBeside, "demo.ape", "link.ape a.ape", 0,
     "link.ape: " kDemoOk "\n"
     "a.ape: the same file as link.ape (checked above)\n"
     "verify: 1 file checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
     "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n"},
    {"file_named_then_found_in_its_folder", SecondName::kNamedAndFound, "demo.ape", "music/a.ape music", 0,
     "music/a.ape: " kDemoOk "\n"
     "music/a.ape: the same file as music/a.ape (checked above)\n"
     "verify: 1 file checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
     "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n"},
    // A damaged file named twice fails the run once; its other name is no
    // failure of its own, nor ok.
    {"damaged_hard_link", SecondName::kHardLink, "cut-frames.ape", "music", 1,
     "music/a.ape: " kCut "\n"
     "music/b.ape: the same file as music/a.ape (checked above)\n"
     "verify: 1 file checked: 0 ok, 1 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
     "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n"},
    // With --quiet a name has a line when its file has one.
    {"quiet_damaged_hard_link", SecondName::kHardLink, "cut-frames.ape", "-q music", 1,
     "music/a.ape: " kCut "\n"
     "music/b.ape: the same file as music/a.ape (checked above)\n"
     "verify: 1 file checked: 0 ok, 1 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
     "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n"},
    {"quiet_sound_hard_link", SecondName::kHardLink, "demo.ape", "-q music", 0,
     "verify: 1 file checked: 1 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
     "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n"},
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.label; }

std::string RowName(const ::testing::TestParamInfo<SameFileCase>& row) { return row.param.label; }

// The row's folder, made once: the file and its second name.
std::string RowFolder(const SameFileCase& c) {
  const std::string d = WorkDir() + "/same-file/" + c.label;
  if (std::filesystem::exists(d)) return d;
  std::filesystem::create_directories(d + "/music");
  const Bytes bytes = FixtureBytes(c.fixture);
  const bool inFolder = c.second == SecondName::kHardLink || c.second == SecondName::kNamedAndFound;
  const std::string file = d + (inFolder ? "/music/a.ape" : "/a.ape");
  WriteText(file, std::string(bytes.begin(), bytes.end()));
  if (c.second == SecondName::kHardLink) std::filesystem::create_hard_link(file, d + "/music/b.ape");
  if (c.second == SecondName::kLinkBeside) std::filesystem::create_symlink("a.ape", d + "/link.ape");
  return d;
}

class SameFile : public ::testing::TestWithParam<SameFileCase> {};

// The same lines at -j 1 and -j 8, and the file's bytes read once.
TEST_P(SameFile, CheckedOnceUnderItsFirstName) {
  const SameFileCase& c = GetParam();
  const std::string dir = RowFolder(c);
  for (const char* jobs : {"1", "8"}) {
    const ToolRun run = RunTool(dir, std::string("verify -j ") + jobs + " " + c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << "-j " << jobs << "\n" << run.err;
    EXPECT_EQ(run.err, "") << "-j " << jobs;
    EXPECT_EQ(MaskTimes(run.out), c.out) << "-j " << jobs;
  }
  const ToolRun json = RunTool(dir, std::string("verify --json -j 8 ") + c.args);
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["summary"]["bytes"], FixtureBytes(c.fixture).size()) << "the file read once";
  EXPECT_EQ(doc["summary"]["sameFileNames"], 1);
  ASSERT_EQ(doc["files"].size(), 2u);
  const nlohmann::json& second = doc["files"][1];
  EXPECT_EQ(second["verdict"], "sameFile");
  EXPECT_EQ(second["sameFileAs"], doc["files"][0]["file"]);
  EXPECT_EQ(second["ok"], doc["files"][0]["ok"]);
}

INSTANTIATE_TEST_SUITE_P(Names, SameFile, ::testing::ValuesIn(kSameFileCases), RowName);

// With --manifest each name keeps a record of its own, with the hash and
// the verdict of the check it shares.
TEST(SameFileManifest, EachNameKeepsTheCheckedRecord) {
  const std::string d = WorkDir() + "/same-file-manifest";
  std::filesystem::create_directories(d + "/music");
  const Bytes bytes = FixtureBytes("demo.ape");
  WriteText(d + "/music/a.ape", std::string(bytes.begin(), bytes.end()));
  std::filesystem::create_hard_link(d + "/music/a.ape", d + "/music/b.ape");
  const ToolRun run = RunTool(d, "verify -q --manifest m.txt music");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string manifest = ReadText(d + "/m.txt");
  const size_t a = manifest.find(" music/a.ape\n");
  const size_t b = manifest.find(" music/b.ape\n");
  ASSERT_NE(a, std::string::npos) << manifest;
  ASSERT_NE(b, std::string::npos) << manifest;
  const size_t aStart = manifest.rfind('\n', a) + 1;
  const size_t bStart = manifest.rfind('\n', b) + 1;
  // HASH SIZE MODIFIED VERDICT CHECKED: the same for both names.
  EXPECT_EQ(manifest.substr(aStart, a - aStart), manifest.substr(bStart, b - bStart)) << manifest;
  EXPECT_EQ(manifest.substr(aStart, 1).find('-'), std::string::npos) << "a.ape read whole: " << manifest;
}

}  // namespace
