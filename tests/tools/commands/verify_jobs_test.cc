// verify's verdicts never depend on -j, on memory or on the files the
// process may open: far more jobs than cores give the output of one, and a
// shortage of memory is never called damage. The memory there is stands in
// as the tool's test ceilings on what the module may hold
// (APEDEMUX_TEST_MODULE_MEMORY, tools/apedemux/hosting/tool_memory.cc) and on
// the tool's own blocks (APEDEMUX_TEST_TOOL_MEMORY,
// tools/apedemux/hosting/tool_heap_ceiling.cc): an address-space limit
// cannot be set for a build under AddressSanitizer, which reserves terabytes
// of it before main. The limit on open files is the system's own.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <cstdio>
#include <ostream>

#include <gtest/gtest.h>

#include "tests/tools/child_run.h"
#include "tests/tools/tool_runner.h"
#include "ape/stream_header.h"
#include "tools/apedemux/check/table_budget.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

using namespace std::chrono_literals;

// A share waits until the bytes it asks for are free, in the order asked;
// one larger than the budget takes the whole, and so waits for every other.
TEST(TableBudget, SharesWaitForRoomInTurn) {
  TableBudget budget(100);
  const std::atomic<bool> go{false};
  TableBudget::Share first = budget.Take(60, go);
  auto second = std::async(std::launch::async, [&] { return budget.Take(50, go); });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "60 + 50 bytes granted of 100";
  first.Release();
  TableBudget::Share held = second.get();
  auto whole = std::async(std::launch::async, [&] { return budget.Take(1000, go); });
  EXPECT_EQ(whole.wait_for(200ms), std::future_status::timeout) << "the whole budget granted beside a share";
  held.Release();
  whole.get();
  // A wait ends when the run stops.
  const std::atomic<bool> stop{true};
  TableBudget::Share none = budget.Take(10, stop);
}

// Once the run stops, a share that would wait for room returns at once,
// while another holds the whole budget, and so with nothing.
TEST(TableBudget, StoppedShareDoesNotWaitForRoom) {
  TableBudget budget(100);
  const std::atomic<bool> go{false};
  TableBudget::Share all = budget.TakeAll(go);
  const std::atomic<bool> stop{true};
  auto share = std::async(std::launch::async, [&] { return budget.Take(10, stop); });
  // The bound only turns a share that waits into a failure rather than a
  // hang: the room it waits for is given back once the bound has passed.
  EXPECT_EQ(share.wait_for(30s), std::future_status::ready) << "a share waited for room after the run stopped";
  all.Release();
  share.get();
}

// Writes at |path| a sparse stream of |frames| frames (WriteSparseStream)
// whose last seek-table entry is 0, below the one before it: the core
// rejects it at its last frame, and what verify says of it is read from the
// tables its parse built up to there.
void WriteStreamRejectedAtItsEnd(const std::string& path, uint32_t frames, uint32_t frameBytes) {
  ASSERT_TRUE(WriteSparseStream(path, frames, frameBytes));
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  const long lastEntry = static_cast<long>(kDescriptorBytes + kNewHeaderBytes + 4 * (uint64_t{frames} - 1));
  const uint8_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::fseek(f, lastEntry, SEEK_SET), 0);
  EXPECT_EQ(std::fwrite(zero, 1, sizeof zero, f), sizeof zero);
  EXPECT_EQ(std::fclose(f), 0);
}

// Writes four streams of 500,000 frames into |dir|, whose tables take 18 MB
// each (a frame entry of 32 bytes and a seek-table entry of 4 a frame),
// written sparse: their frame data is zero, so their stored MD5 (zero) does
// not match, the same verdict however they are checked. Sound streams are
// checked without their tables; |rejected| streams (WriteStreamRejectedAtItsEnd)
// need them.
void WriteLargeStreams(const std::string& dir, bool rejected) {
  std::filesystem::create_directories(dir);
  for (int i = 1; i <= 4; ++i) {
    const std::string path = dir + "/s" + std::to_string(i) + ".ape";
    if (rejected) {
      WriteStreamRejectedAtItsEnd(path, 500000, 16);
    } else {
      EXPECT_TRUE(WriteSparseStream(path, 500000, 16));
    }
  }
}

struct MemoryRun {
  const char* label;
  const char* ceiling;  // the bytes the module may hold at once
  const char* args;
  bool rejected;  // streams the core rejects at their last frame, told from their tables
  bool asAlone;   // the output of -j 1 without a ceiling; else "cannot check" for each
};

const MemoryRun kMemoryRuns[] = {
    {"room for two tables, four checked at once", "40000000", "verify -j 4 .", true, true},
    {"room for two tables, far more jobs than files", "40000000", "verify -j 64 .", true, true},
    {"room for none, one at a time", "10000000", "verify -j 1 .", true, false},
    {"room for none, four at once", "10000000", "verify -j 4 .", true, false},
    // A stream the core takes is checked frame by frame as its seek table is
    // read, holding neither table.
    {"sound streams, room for no table, one at a time", "10000000", "verify -j 1 .", false, true},
    {"sound streams, room for no table, four at once", "10000000", "verify -j 4 .", false, true},
};

void PrintTo(const MemoryRun& c, std::ostream* os) { *os << c.label << ": apedemux " << c.args; }

class VerifyMemory : public ::testing::TestWithParam<MemoryRun> {};

TEST_P(VerifyMemory, SameVerdictsWhateverTheJobs) {
  const MemoryRun& c = GetParam();
  const std::string dir = WorkDir() + "/tables";
  WriteLargeStreams(dir, c.rejected);
  const ToolRun alone = RunTool(dir, "verify -j 1 .");
  ASSERT_EQ(alone.exitCode, 1) << alone.out << alone.err;
  ASSERT_EQ(alone.out.find("cannot check"), std::string::npos) << alone.out;
  setenv("APEDEMUX_TEST_MODULE_MEMORY", c.ceiling, 1);
  const ToolRun run = RunTool(dir, c.args);
  unsetenv("APEDEMUX_TEST_MODULE_MEMORY");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  if (c.asAlone) {
    EXPECT_EQ(MaskTimes(run.out), MaskTimes(alone.out)) << c.label;
    return;
  }
  std::string expected;
  for (int i = 1; i <= 4; ++i) {
    expected += "./s" + std::to_string(i) + ".ape: cannot check: not enough memory; its frame table needs 18 MB\n";
  }
  // Of the 40 MB, only what the walk read (each file's 2 MB seek table, its
  // rejection at the last entry) and the parse after it count.
  expected += "verify: 4 files checked: 0 ok, 0 damaged, 0 without MD5, 0 not taken, 4 unreadable; 8.0 MB in T s (R MB/s)\n";
  EXPECT_EQ(MaskTimes(run.out), expected) << c.label;
}

std::string MemoryRunName(const ::testing::TestParamInfo<MemoryRun>& row) { return CaseName(row.param.label); }

INSTANTIATE_TEST_SUITE_P(Tables, VerifyMemory, ::testing::ValuesIn(kMemoryRuns), MemoryRunName);

// Writes into |dir| |count| files of the demo stream, each seventh damaged
// and each eleventh cut short, the first |large| of them streams of 100,000
// frames of 1 KiB, written sparse, which take longest; |largeRejected|: those
// rejected at their last frame (WriteStreamRejectedAtItsEnd), which need their
// tables.
void WriteMixedFiles(const std::string& dir, int count, int large, bool largeRejected = false) {
  std::filesystem::create_directories(dir);
  const Bytes demo = DemoStream();
  Bytes damaged = demo;
  damaged[damaged.size() / 2] ^= 0x40;
  Bytes cut(demo.begin(), demo.begin() + static_cast<std::ptrdiff_t>(demo.size() / 3));
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%03d.ape", i);
    if (i < large && largeRejected) {
      WriteStreamRejectedAtItsEnd(dir + name, 100000, 1024);
      continue;
    }
    if (i < large) {
      ASSERT_TRUE(WriteSparseStream(dir + name, 100000, 1024));
      continue;
    }
    const Bytes& b = i % 7 == 3 ? damaged : i % 11 == 5 ? cut : demo;
    WriteText(dir + name, std::string(b.begin(), b.end()));
  }
}

// Far more jobs than cores, and than files: the same lines in the same
// order as one job gives, text and JSON. The first file takes longest: the
// others are done before it.
TEST(VerifyJobs, FarPastTheCoresSameOutput) {
  const std::string dir = WorkDir() + "/many";
  WriteMixedFiles(dir, 300, 1);
  for (const char* format : {"", "--json "}) {
    const ToolRun one = RunTool(dir, std::string(format) + "verify -j 1 .");
    const ToolRun many = RunTool(dir, std::string(format) + "verify -j 4096 .");
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_EQ(MaskTimes(many.out), MaskTimes(one.out)) << format;
    EXPECT_EQ(many.err, "");
  }
  std::filesystem::remove_all(dir);
}

// A shortage of the tool's own memory, and of the module's beside it: the
// default -j and far more jobs give the output of -j 1 under the same
// ceilings, text and JSON, every run ending as it should (no abort) and
// every document whole.
// Whether -j 1 finds a file that cannot be checked.
enum class AtOneJob { kAllChecked, kSomeCannotBe, kEither };

struct ShortageRun {
  const char* label;
  const char* toolCeiling;    // the bytes the tool's own blocks may hold at once
  const char* moduleCeiling;  // the module's; null: no ceiling
  int large;                  // of 60 files, streams of 100,000 frames (3.6 MB of tables each)
  bool largeRejected;         // those rejected at their last frame, whose words need their tables
  AtOneJob atOneJob;
};

const ShortageRun kShortageRuns[] = {
    {"the tool short of memory, small files", "1500000", nullptr, 0, false, AtOneJob::kAllChecked},
    {"the tool short of memory, large files among them", "1500000", nullptr, 3, false, AtOneJob::kAllChecked},
    {"the tool and the module short of memory", "1500000", "2000000", 3, true, AtOneJob::kSomeCannotBe},
    // Sound streams are checked without their tables.
    {"the tool and the module short of memory, sound large files", "1500000", "2000000", 3, false,
     AtOneJob::kAllChecked},
    // Room for one worker and little more: a check beside the results the
    // printer has yet to take meets a shortage, and alone it finds none.
    // Some tens of kilobytes less, and every file is "cannot check".
    {"the tool so short that a check meets a shortage", "700000", nullptr, 0, false, AtOneJob::kEither},
};

void PrintTo(const ShortageRun& c, std::ostream* os) { *os << c.label; }

class VerifyShortage : public ::testing::TestWithParam<ShortageRun> {};

TEST_P(VerifyShortage, SameOutputWhateverTheJobs) {
  const ShortageRun& c = GetParam();
  const std::string dir = WorkDir() + "/shortage";
  WriteMixedFiles(dir, 60, c.large, c.largeRejected);
  setenv("APEDEMUX_TEST_TOOL_MEMORY", c.toolCeiling, 1);
  if (c.moduleCeiling != nullptr) setenv("APEDEMUX_TEST_MODULE_MEMORY", c.moduleCeiling, 1);
  for (const std::string format : {"", "--json "}) {
    const ToolRun one = RunTool(dir, format + "verify -j 1 .");
    EXPECT_EQ(one.exitCode, 1) << one.err;
    EXPECT_EQ(one.err, "");
    const bool cannotCheck = one.out.find(format.empty() ? "cannot check" : "cannotCheck") != std::string::npos;
    if (c.atOneJob != AtOneJob::kEither) EXPECT_EQ(cannotCheck, c.atOneJob == AtOneJob::kSomeCannotBe) << one.out;
    for (const char* jobs : {"", "-j 64 "}) {
      const ToolRun many = RunTool(dir, format + "verify " + jobs + ".");
      EXPECT_EQ(many.exitCode, one.exitCode) << format << jobs << many.err;
      EXPECT_EQ(many.err, "") << format << jobs;
      EXPECT_EQ(MaskTimes(many.out), MaskTimes(one.out)) << format << jobs;
      if (format.empty()) continue;
      const nlohmann::json doc = nlohmann::json::parse(many.out, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << jobs << many.out;
      EXPECT_EQ(doc["files"].size(), 60u) << jobs;
    }
  }
  unsetenv("APEDEMUX_TEST_TOOL_MEMORY");
  unsetenv("APEDEMUX_TEST_MODULE_MEMORY");
  std::filesystem::remove_all(dir);
}

std::string ShortageRunName(const ::testing::TestParamInfo<ShortageRun>& row) { return CaseName(row.param.label); }

INSTANTIATE_TEST_SUITE_P(Memory, VerifyShortage, ::testing::ValuesIn(kShortageRuns), ShortageRunName);

// A limit on the files the process may hold open: 200 files, each one
// checked, at -j 1 and at far more jobs than the limit leaves descriptors
// for.
struct OpenFileRun {
  std::string name;
  rlim_t limit;
  const char* jobs;
};

const OpenFileRun kOpenFileRuns[] = {
    {"limit_16_one_job", 16, "1"},
    {"limit_16_120_jobs", 16, "120"},
    {"limit_64_one_job", 64, "1"},
    {"limit_64_120_jobs", 64, "120"},
};

void PrintTo(const OpenFileRun& c, std::ostream* os) { *os << "ulimit -n " << c.limit << ", -j " << c.jobs; }

class VerifyOpenFiles : public ::testing::TestWithParam<OpenFileRun> {};

TEST_P(VerifyOpenFiles, EveryFileChecked) {
  const OpenFileRun& c = GetParam();
  // 200 names of one stream of 2 MiB (hard links: no room taken), long
  // enough to read that many are open at once.
  static const std::string dir = [] {
    const std::string d = WrittenStream("open-files", "f000.ape", "32", "65536");
    for (int i = 1; i < 200; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/f%03d.ape", i);
      std::filesystem::create_hard_link(d + "/f000.ape", d + name);
    }
    return d;
  }();
  ChildSetup setup;
  setup.openFileLimit = c.limit;
  const ChildRun run = RunChild(dir, {"verify", "-q", "-j", c.jobs, "."}, setup);
  EXPECT_EQ(Described(run.status), "exit code 0") << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(MaskTimes(run.out),
            "verify: 200 files checked: 200 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; 419.5 MB in T s (R MB/s)\n");
}

INSTANTIATE_TEST_SUITE_P(Limits, VerifyOpenFiles, ::testing::ValuesIn(kOpenFileRuns), RowName<OpenFileRun>);

}  // namespace
