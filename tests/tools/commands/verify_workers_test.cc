// verify's workers in-process, fed by the walk as it goes: the entries and
// their verdicts come out in walk order, the same whatever the number of
// workers, while the walk releases and opens again the folders the checks
// open their files through. The ThreadSanitizer build runs it too.
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/commands/verify_workers.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const Bytes& bytes, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(size));
}

// A tree of 4 folders of 300 files, every seventh of them cut short (more
// entries than the window holds at 4 jobs: its places are taken again),
// and a chain of 12 folders, deeper than the walk holds the handles of,
// with a file at each level and one folder of 20 files at its bottom.
fs::path Tree() {
  const fs::path dir = fs::path(APEDEMUX_TEST_WORK_DIR) / "streamed-checks";
  fs::remove_all(dir);
  const Bytes demo = DemoStream();
  int n = 0;
  for (const char* album : {"a", "b", "c", "d"}) {
    fs::create_directories(dir / album);
    for (int i = 0; i < 300; ++i, ++n) {
      Write(dir / album / ("t" + std::to_string(i) + ".ape"), demo, n % 7 == 3 ? demo.size() / 2 : demo.size());
    }
  }
  fs::path deep = dir / "deep";
  for (int level = 0; level < 12; ++level, ++n) {
    deep /= "l" + std::to_string(level);
    fs::create_directories(deep);
    Write(deep / "x.ape", demo, n % 7 == 3 ? demo.size() / 2 : demo.size());
  }
  for (int i = 0; i < 20; ++i) Write(deep / ("y" + std::to_string(i) + ".ape"), demo, demo.size());
  return dir;
}

// Each entry as the printer takes it: its path and its verdict.
std::vector<std::string> Checked(const fs::path& dir, unsigned jobs) {
  CollectionWalk walk({dir.string()});
  OrderedChecks checks(walk, jobs);
  std::vector<std::string> lines;
  std::vector<CheckedEntry> batch;
  for (;;) {
    checks.Next(&batch, [] {});
    if (batch.empty()) break;
    for (const CheckedEntry& c : batch) {
      EXPECT_EQ(c.result.file, c.entry.path);
      lines.push_back(c.entry.path + " " + std::to_string(static_cast<int>(c.result.verdict)));
    }
  }
  EXPECT_TRUE(checks.WalkEnded());
  EXPECT_EQ(checks.FilesFound(), lines.size());
  return lines;
}

TEST(StreamedChecks, WalkOrderAndVerdictsWhateverTheJobs) {
  const fs::path dir = Tree();
  std::vector<std::string> walked;
  for (const WalkEntry& e : WalkPaths({dir.string()})) walked.push_back(e.path);
  const std::vector<std::string> one = Checked(dir, 1);
  ASSERT_EQ(one.size(), walked.size());
  for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(one[i].substr(0, walked[i].size() + 1), walked[i] + " ");
  std::set<std::string> verdicts;
  for (const std::string& line : one) verdicts.insert(line.substr(line.rfind(' ')));
  EXPECT_EQ(verdicts.size(), 2u) << "the files cut short have a verdict of their own";
  for (unsigned jobs : {4u, 4096u}) EXPECT_EQ(Checked(dir, jobs), one) << jobs << " jobs";
  fs::remove_all(dir);
}

}  // namespace
