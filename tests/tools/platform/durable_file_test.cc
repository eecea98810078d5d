// The files the tool keeps for itself (the manifest and its lock): a file
// replaced whole whatever stood at its name or beside it, read whole, its
// modification time on the system's clock; a lock that a second taker is
// refused while its holder lives, and given once the holder lets go.
#include "tools/apedemux/platform/durable_file.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tools/apedemux/platform/held_lock.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

// The running test's own empty folder.
std::string Folder() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path d = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "platform" /
                                  (std::string(test->test_suite_name()) + "." + test->name());
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(PathFromUtf8(path), std::ios::binary) << bytes;
}

// More than one read's worth (64 KiB), no two of its chunks alike.
std::string LargeText() {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i) + "\n";
  return text;
}

struct ReplaceCase {
  const char* name;
  bool fileThere;
  bool newFileThere;  // what a replacement stopped after its write leaves
};

const ReplaceCase kReplacements[] = {
    {"nothing at the name", false, false},
    {"a file at the name", true, false},
    {"a stopped replacement's new file beside it", true, true},
    {"only a stopped replacement's new file", false, true},
};

TEST(PlatformDurableFile, ReplacesWholeWhateverStandsThere) {
  const std::string bytes = LargeText();
  for (const ReplaceCase& c : kReplacements) {
    SCOPED_TRACE(c.name);
    const std::string path = Folder() + "/kept.txt";
    if (c.fileThere) WriteFile(path, "the old text, longer than nothing\n");
    if (c.newFileThere) WriteFile(path + ".new", "half of a new text");
    SystemError error;
    ASSERT_TRUE(ReplaceDurably(path, bytes, &error)) << SystemErrorText(error);
    std::string read;
    ASSERT_TRUE(ReadWholeFile(path, &read, &error)) << SystemErrorText(error);
    EXPECT_EQ(read.size(), bytes.size());
    EXPECT_TRUE(read == bytes);
    EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(path + ".new")));
  }
}

// A name that a folder holds cannot be replaced: the call says so, and
// leaves the folder and no new file.
TEST(PlatformDurableFile, AFailedReplacementLeavesNoNewFile) {
  const std::string path = Folder() + "/kept.txt";
  std::filesystem::create_directories(PathFromUtf8(path + "/inside"));
  SystemError error;
  EXPECT_FALSE(ReplaceDurably(path, "text\n", &error));
  EXPECT_NE(error, SystemError{});
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(path + "/inside")));
  EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(path + ".new")));
}

TEST(PlatformDurableFile, AFileThatIsNotThereReadsAsENOENT) {
  const std::string folder = Folder();
  for (const std::string& path : {folder + "/missing.txt", folder + "/missing/kept.txt"}) {
    SCOPED_TRACE(path);
    std::string read;
    SystemError error;
    EXPECT_FALSE(ReadWholeFile(path, &read, &error));
    EXPECT_EQ(error, ErrnoError(ENOENT)) << SystemErrorText(error);
  }
}

// The time a file was written is the system clock's, since the epoch in
// nanoseconds (a file system's times are coarser than the clock's: a few
// seconds either way).
TEST(PlatformDurableFile, ModifiedTimeIsTheSystemClocks) {
  const std::string path = Folder() + "/kept.txt";
  WriteFile(path, "text\n");
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::optional<int64_t> modified = ModifiedNanoseconds(path);
  ASSERT_TRUE(modified.has_value());
  constexpr int64_t kSeconds = 1000000000;
  EXPECT_LT(*modified, now + 5 * kSeconds);
  EXPECT_GT(*modified, now - 5 * kSeconds);
  // Two writes a second apart are a second apart, give or take the file
  // system's grain.
  std::filesystem::last_write_time(PathFromUtf8(path),
                                   std::filesystem::last_write_time(PathFromUtf8(path)) - std::chrono::hours(1));
  const std::optional<int64_t> earlier = ModifiedNanoseconds(path);
  ASSERT_TRUE(earlier.has_value());
  EXPECT_NEAR(static_cast<double>(*modified - *earlier), 3600.0 * kSeconds, 2.0 * kSeconds);
  EXPECT_EQ(ModifiedNanoseconds(path + ".missing"), std::nullopt);
}

TEST(PlatformHeldLock, RefusedToASecondTakerUntilTheHolderLetsGo) {
  const std::filesystem::path path = PathFromUtf8(Folder() + "/kept.lock");
  auto first = std::make_unique<HeldLock>();
  const LockTaking taken = first->Take(path);
  ASSERT_TRUE(taken.taken) << SystemErrorText(taken.error);
  EXPECT_FALSE(taken.held);
  EXPECT_TRUE(std::filesystem::exists(path));

  HeldLock second;
  const LockTaking refused = second.Take(path);
  EXPECT_FALSE(refused.taken);
  EXPECT_TRUE(refused.held);

  first.reset();
  HeldLock again;
  const LockTaking retaken = again.Take(path);
  EXPECT_TRUE(retaken.taken) << SystemErrorText(retaken.error);
  EXPECT_FALSE(retaken.held);
}

TEST(PlatformHeldLock, AFileThatCannotBeMadeIsNoLockHeld) {
  HeldLock lock;
  const LockTaking taking = lock.Take(PathFromUtf8(Folder() + "/missing/kept.lock"));
  EXPECT_FALSE(taking.taken);
  EXPECT_FALSE(taking.held);
  EXPECT_NE(taking.error, SystemError{});
}

}  // namespace
