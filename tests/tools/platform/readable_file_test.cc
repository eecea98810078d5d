// A file opened for reading, read by offset: at any offset of a file past
// 4 GiB (a 32-bit build's offsets are no narrower than its files), and at
// its end, where a read comes back short or empty and is no error; its size
// as the walk finds it. And what opens as no file: on Windows, a named pipe.
#include "tools/apedemux/platform/readable_file.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

struct Mark {
  uint64_t at;
  const char* bytes;
};

// A sparse file of 4 GiB and 16 bytes: these bytes, and holes between them.
const Mark kMarks[] = {
    {0, "head"},
    {kFourGiB - 4, "edge"},     // its last bytes below 4 GiB
    {kFourGiB + 4, "past"},     // above 4 GiB, where 32 bits wrap to 4
    {kFourGiB + 12, "tail"},    // the file's last bytes
};

std::string LargeFile() {
  const std::filesystem::path path =
      std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "platform" / "PlatformReadableFile.large";
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  // Each mark written past the end leaves a hole before it.
  std::ofstream file(path, std::ios::binary);
  for (const Mark& m : kMarks) {
    file.seekp(static_cast<std::streamoff>(m.at));
    file.write(m.bytes, 4);
  }
  EXPECT_TRUE(file.good());
  return path.string();
}

struct ReadCase {
  const char* name;
  uint64_t at;
  size_t count;
  std::string expected;
};

TEST(PlatformReadableFile, ReadsAtAnyOffsetAndStopsAtTheEnd) {
  const std::string path = LargeFile();
  OpenRefusal refusal;
  std::unique_ptr<ReadableFile> file = OpenRegularFile(path, &refusal);
  ASSERT_NE(file, nullptr) << SystemErrorText(refusal.error);
  EXPECT_EQ(file->size(), kFourGiB + 16);
  const ReadCase cases[] = {
      {"the head", 0, 4, "head"},
      {"across 4 GiB", kFourGiB - 4, 12, std::string("edge") + std::string(4, '\0') + "past"},
      {"above 4 GiB", kFourGiB + 4, 4, "past"},
      {"across the end", kFourGiB + 12, 10, "tail"},
      {"at the end", kFourGiB + 16, 4, ""},
      {"past the end", kFourGiB + 100, 4, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(c.count, 'x');
    int error = -1;
    const size_t got = file->ReadAt(c.at, out.data(), c.count, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(out.data(), got), c.expected);
  }
  file.reset();

  // Its size as the walk finds it, named and listed in its folder.
  NodeFacts named;
  SystemError why;
  ASSERT_TRUE(PlatformFolders().Examine(path, false, &named, &why)) << SystemErrorText(why);
  EXPECT_EQ(named.bytes, kFourGiB + 16);
  const std::filesystem::path native = std::filesystem::path(path);
  const std::shared_ptr<OpenFolder> folder = PlatformFolders().Open(native.parent_path().string(), &why);
  ASSERT_NE(folder, nullptr) << SystemErrorText(why);
  std::vector<std::string> names;
  ASSERT_TRUE(folder->List(&names, &why)) << SystemErrorText(why);
  NodeFacts listed;
  ASSERT_TRUE(folder->Examine(native.filename().string(), false, &listed, &why)) << SystemErrorText(why);
  EXPECT_EQ(listed.bytes, kFourGiB + 16);
  std::filesystem::remove(path);
}

#if defined(_WIN32)
// A named pipe opens, but is no file to read by offset. Looking at it and
// opening it each take an instance of the pipe.
TEST(PlatformReadableFile, ANamedPipeIsNotSeekable) {
  const wchar_t* name = L"\\\\.\\pipe\\apedemux-platform-test";
  HANDLE pipes[2];
  for (HANDLE& pipe : pipes) {
    pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  }
  OpenRefusal refusal;
  EXPECT_EQ(OpenRegularFile("\\\\.\\pipe\\apedemux-platform-test", &refusal), nullptr);
  for (HANDLE pipe : pipes) CloseHandle(pipe);
  EXPECT_EQ(refusal.kind, RefusalKind::kNotSeekable) << SystemErrorText(refusal.error);
  EXPECT_EQ(refusal.special, SpecialFile::kPipe);
}
#endif

}  // namespace
