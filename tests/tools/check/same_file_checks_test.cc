// The record of the files a run opened: whichever order the workers claim a
// file in, the first name in walk order carries its verdict, a read made
// for a name after it is abandoned, and the bytes of one read alone count.
#include "tools/apedemux/check/same_file_checks.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/tool_cases.h"
#include "tools/apedemux/check/verify_check.h"

namespace {

enum class Op { kClaim, kEnded, kResolve };

// One call: Claim of entry |index| (named "nINDEX"), expecting |claimed|;
// Ended of its read, |complete| or not, expecting |counts|; Resolve of its
// result (a checked file's: ok for an even index, damaged for an odd one),
// expecting it to share the check of |sharedWith| (-1: its own line).
struct Step {
  Op op;
  size_t index;
  SameFileChecks::Claimed claimed = SameFileChecks::Claimed::kRead;
  bool complete = true;
  bool counts = true;
  int sharedWith = -1;
};

Step Claim(size_t index, SameFileChecks::Claimed claimed) { return {Op::kClaim, index, claimed}; }
Step Ended(size_t index, bool complete, bool counts) {
  return {Op::kEnded, index, SameFileChecks::Claimed::kRead, complete, counts};
}
Step Resolve(size_t index, int sharedWith) {
  return {Op::kResolve, index, SameFileChecks::Claimed::kRead, true, true, sharedWith};
}

constexpr auto kRead = SameFileChecks::Claimed::kRead;
constexpr auto kShared = SameFileChecks::Claimed::kShared;

struct Scenario {
  const char* label;
  std::vector<Step> steps;
  std::set<size_t> abandoned;  // the reads whose abandon flag is set at the end
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.label; }

const Scenario kScenarios[] = {
    {"in_walk_order",
     {Claim(0, kRead), Claim(1, kShared), Ended(0, true, true), Resolve(0, -1), Resolve(1, 0)},
     {}},
    // A later name opened the file first: the earlier one takes the read over.
    {"earlier_name_takes_the_read_over",
     {Claim(5, kRead), Claim(2, kRead), Claim(7, kShared), Claim(3, kShared), Ended(5, true, false),
      Ended(2, true, true), Resolve(2, -1), Resolve(3, 2), Resolve(5, 2), Resolve(7, 2)},
     {5}},
    // The later name's read ended before the earlier name opened the file:
    // its bytes count, the earlier one's read of the same bytes does not.
    {"earlier_name_after_a_read_ended",
     {Claim(5, kRead), Ended(5, true, true), Claim(2, kRead), Ended(2, true, false), Resolve(2, -1),
      Resolve(5, 2)},
     {}},
    // A read that met a shortage counts (it may be the last), and the name's
    // read made again counts too.
    {"read_made_again",
     {Claim(0, kRead), Ended(0, false, true), Claim(0, kRead), Ended(0, true, true), Claim(1, kShared),
      Resolve(0, -1), Resolve(1, 0)},
     {}},
};

std::string Named(size_t index) { return "n" + std::to_string(index); }

class SameFileRecords : public ::testing::TestWithParam<Scenario> {};

TEST_P(SameFileRecords, FirstNameInWalkOrderCarriesTheVerdict) {
  const Scenario& s = GetParam();
  const OpenedFile file{7, 42};
  SameFileChecks checks;
  std::map<size_t, std::atomic<bool>> abandon;
  for (const Step& step : s.steps) {
    const std::string at = Named(step.index);
    switch (step.op) {
      case Op::kClaim:
        abandon[step.index].store(false);
        EXPECT_EQ(checks.Claim(step.index, at, file, &abandon[step.index]), step.claimed) << "claim of " << at;
        break;
      case Op::kEnded:
        EXPECT_EQ(checks.Ended(step.index, file, step.complete), step.counts) << "bytes of " << at;
        break;
      case Op::kResolve: {
        VerifyResult r;
        r.file = at;
        r.opened = file;
        r.verdict = step.index % 2 == 0 ? Verdict::kOk : Verdict::kDamaged;
        r.fileBytes = 1000 + step.index;
        r.wholeHash = std::array<uint8_t, 16>{static_cast<uint8_t>(step.index)};
        r.modifiedNs = static_cast<int64_t>(step.index);
        r.problems.resize(1);
        checks.Resolve(step.index, &r);
        EXPECT_EQ(r.file, at);
        if (step.sharedWith < 0) {
          EXPECT_EQ(r.sameFileAs, nullptr) << at << " shares " << *r.sameFileAs;
          EXPECT_EQ(r.problems.size(), 1u);
          break;
        }
        const size_t first = static_cast<size_t>(step.sharedWith);
        ASSERT_NE(r.sameFileAs, nullptr) << at << " carries a verdict";
        EXPECT_EQ(*r.sameFileAs, Named(first));
        EXPECT_EQ(r.verdict, first % 2 == 0 ? Verdict::kOk : Verdict::kDamaged) << at;
        EXPECT_EQ(r.fileBytes, 1000 + first) << at;
        EXPECT_EQ(r.wholeHash, (std::array<uint8_t, 16>{static_cast<uint8_t>(first)})) << at;
        EXPECT_EQ(r.modifiedNs, static_cast<int64_t>(first)) << at;
        EXPECT_TRUE(r.problems.empty()) << at << ": what its own check found is not told";
        break;
      }
    }
  }
  for (const auto& [index, flag] : abandon) {
    EXPECT_EQ(flag.load(), s.abandoned.count(index) != 0) << "the read of " << Named(index);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, SameFileRecords, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& row) { return std::string(row.param.label); });

// Names of other files, and a result that opened none, are their own.
TEST(SameFileRecords, OtherFilesAreApart) {
  SameFileChecks checks;
  std::atomic<bool> a{false};
  std::atomic<bool> b{false};
  EXPECT_EQ(checks.Claim(0, "a", OpenedFile{1, 2}, &a), kRead);
  EXPECT_EQ(checks.Claim(1, "b", OpenedFile{2, 1}, &b), kRead);
  EXPECT_EQ(checks.Claim(2, "c", OpenedFile{1, 3}, &b), kRead);
  VerifyResult none;
  none.file = "d";
  checks.Resolve(3, &none);
  EXPECT_EQ(none.sameFileAs, nullptr);
  EXPECT_FALSE(a.load() || b.load());
}

// A file of one link that no path named is no other name's: it makes no
// record, and its names are read apart, so that the records do not grow
// with a collection of such files.
TEST(SameFileRecords, OneLinkUnnamedIsNotRecorded) {
  SameFileChecks checks;
  std::atomic<bool> a{false};
  std::atomic<bool> b{false};
  EXPECT_EQ(checks.Claim(0, "a", OpenedFile{1, 2, 1}, &a), SameFileChecks::Claimed::kReadUnclaimed);
  EXPECT_EQ(checks.Claim(1, "b", OpenedFile{1, 2, 1}, &b), SameFileChecks::Claimed::kReadUnclaimed);
  checks.Named(OpenedFile{1, 3, 0});
  EXPECT_EQ(checks.Claim(2, "c", OpenedFile{1, 3, 1}, &a), kRead);
  EXPECT_EQ(checks.Claim(3, "d", OpenedFile{1, 3, 1}, &b), kShared);
  EXPECT_EQ(checks.Claim(4, "e", OpenedFile{1, 4, 2}, &b), kRead);
}

// The check of a file claimed: the first name's reads it and counts its
// bytes; a name before it that comes after that read ends reads it again,
// its bytes taken back; a name after it reads nothing at all.
TEST(SameFileRecords, ChecksOfOneFile) {
  const std::filesystem::path dir = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "same-file-checks";
  std::filesystem::create_directories(dir);
  const Bytes demo = FixtureBytes("demo.ape");
  std::ofstream((dir / "a.ape").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(demo.data()), static_cast<std::streamsize>(demo.size()));
  WalkEntry entry;
  entry.path = (dir / "a.ape").string();
  SameFileChecks checks;
  const std::atomic<bool> stop{false};
  // A file of one link is claimed where it was named: its identity as a
  // check without claims finds it.
  const VerifyResult alone = VerifyFile(entry, stop);
  ASSERT_TRUE(alone.opened.has_value()) << "the open file told no identity";
  checks.Named(*alone.opened);
  std::atomic<uint64_t> bytes5{0}, bytes2{0}, bytes7{0};
  const VerifyResult r5 = VerifyFile(entry, stop, nullptr, &bytes5, false, {&checks, 5});
  const VerifyResult r2 = VerifyFile(entry, stop, nullptr, &bytes2, false, {&checks, 2});
  const VerifyResult r7 = VerifyFile(entry, stop, nullptr, &bytes7, false, {&checks, 7});
  ASSERT_TRUE(r5.opened.has_value()) << "the open file told no identity";
  EXPECT_EQ(r5.verdict, Verdict::kOk);
  EXPECT_EQ(bytes5.load(), demo.size());
  EXPECT_EQ(r2.verdict, Verdict::kOk);
  EXPECT_TRUE(r2.header.has_value());
  EXPECT_EQ(bytes2.load(), 0u) << "the file's bytes counted twice";
  ASSERT_TRUE(r7.opened.has_value());
  EXPECT_EQ(r7.opened->index, r5.opened->index);
  EXPECT_EQ(r7.opened->volume, r5.opened->volume);
  EXPECT_FALSE(r7.header.has_value()) << "a name after the first read its file";
  EXPECT_EQ(bytes7.load(), 0u);
}

// Whichever thread opens the file first, and in whatever order the names
// are claimed, the first name in walk order carries the verdict, every other
// name shares it, and the file's bytes count once.
TEST(SameFileThreads, FirstNameWhateverTheOrder) {
  const std::filesystem::path dir = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "same-file-threads";
  std::filesystem::create_directories(dir);
  const Bytes demo = FixtureBytes("demo.ape");
  std::ofstream((dir / "a.ape").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(demo.data()), static_cast<std::streamsize>(demo.size()));
  constexpr size_t kNames = 32;
  constexpr size_t kThreads = 8;
  // Name i: a hard link to a.ape.
  const auto name = [&](size_t i) { return (dir / (Named(i) + ".ape")).string(); };
  for (size_t i = 0; i < kNames; ++i) {
    std::filesystem::remove(name(i));
    std::filesystem::create_hard_link(dir / "a.ape", name(i));
  }
  for (int round = 0; round < 20; ++round) {
    SameFileChecks checks;
    const std::atomic<bool> stop{false};
    std::vector<VerifyResult> results(kNames);
    std::vector<std::atomic<uint64_t>> bytes(kNames);
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Each thread takes the names from the far end in turn, as a later
        // name whose file opens first would.
        for (size_t k; (k = next.fetch_add(1)) < kNames;) {
          const size_t index = kNames - 1 - k;
          WalkEntry entry;
          entry.path = name(index);
          results[index] = VerifyFile(entry, stop, nullptr, &bytes[index], false, {&checks, index});
        }
      });
    }
    for (std::thread& t : threads) t.join();
    uint64_t counted = 0;
    for (size_t i = 0; i < kNames; ++i) {
      counted += bytes[i].load();
      checks.Resolve(i, &results[i]);
    }
    EXPECT_EQ(counted, demo.size()) << "round " << round;
    EXPECT_EQ(results[0].sameFileAs, nullptr);
    EXPECT_EQ(results[0].verdict, Verdict::kOk) << "round " << round;
    for (size_t i = 1; i < kNames; ++i) {
      ASSERT_NE(results[i].sameFileAs, nullptr) << Named(i) << ", round " << round;
      EXPECT_EQ(*results[i].sameFileAs, name(0));
      EXPECT_EQ(results[i].verdict, Verdict::kOk);
    }
  }
}

}  // namespace
