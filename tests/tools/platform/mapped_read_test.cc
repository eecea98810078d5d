// A file's bytes read where the system keeps them (ReadableFile::MapAt), and
// what the view says of them when they are lost while mapped: the file cut
// shorter by another program, a page the disk fails under, a fault of the
// read-fault seam. The tool must never die of it (SIGBUS), nor take bytes
// that are no longer the file's. On Windows no file maps: every read is a
// copy.
#include "tools/apedemux/platform/readable_file.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include "tools/apedemux/platform/read_fault_seam.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

// The byte at |i| of the file: apart from its neighbours' at any offset.
uint8_t ByteAt(uint64_t i) { return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16)); }

// A file of |size| bytes, ByteAt(i) at i, in the test's work folder.
std::string PatternFile(const std::string& name, uint64_t size) {
  const std::filesystem::path path = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "platform" / name;
  std::filesystem::create_directories(path.parent_path());
  std::vector<char> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(ByteAt(i));
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  return path.string();
}

#if defined(_WIN32)

TEST(PlatformMappedRead, NoFileMapsOnWindows) {
  const std::string path = PatternFile("PlatformMappedRead.windows", 4096);
  OpenRefusal refusal;
  std::unique_ptr<ReadableFile> file = OpenRegularFile(path, &refusal);
  ASSERT_NE(file, nullptr) << SystemErrorText(refusal.error);
  size_t mapped = 1;
  EXPECT_EQ(file->MapAt(0, 4096, &mapped), nullptr);
  EXPECT_EQ(mapped, 0u);
}

#else

// The seam's fault for the one file a row names (by its inode), installed
// before main as the tool's builds install theirs.
ino_t faultedInode = 0;
InjectedReadFault faultOfRow;
std::optional<InjectedReadFault> RowFault(int descriptor) {
  struct stat st {};
  if (faultedInode == 0 || fstat(descriptor, &st) != 0 || st.st_ino != faultedInode) return std::nullopt;
  return faultOfRow;
}
[[maybe_unused]] const bool installed = [] {
  InstallReadFaults(&RowFault);
  return true;
}();

size_t Page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// What happens to the file between the view and the reading of its bytes.
enum class While {
  kNothing,
  kCut,          // the file cut to |at| bytes
  kPageLost,     // the page at |at| of the file lost, the file keeping it
  kSeamFault,    // the read-fault seam fails byte |at|
};

// Sizes and offsets in pages and bytes: |pages| x the page size + |bytes|.
struct At {
  uint64_t pages;
  uint64_t bytes;
  uint64_t in(size_t page) const { return pages * page + bytes; }
};

struct MapCase {
  const char* name;
  While what;
  At at;            // where the cut, the lost page or the fault lies
  At expectedEnd;   // where the view's bytes that were the file's end
  int error;
};

// The file is 8 pages and 100 bytes long; the view, 5 pages from byte 100
// of its second page (so it starts inside a page).
constexpr At kFileSize{8, 100};
constexpr At kViewAt{1, 100};
constexpr At kViewEnd{6, 100};
const MapCase kMapCases[] = {
    {"the bytes, nothing lost", While::kNothing, {}, kViewEnd, 0},
    {"a cut inside the view ends it at the new end", While::kCut, {3, 7}, {3, 7}, 0},
    {"a cut at a page's end inside the view", While::kCut, {4, 0}, {4, 0}, 0},
    {"a cut at the view's start leaves it nothing", While::kCut, kViewAt, kViewAt, 0},
    {"a cut before the view leaves it nothing", While::kCut, {0, 50}, kViewAt, 0},
    {"a cut past the view loses nothing of it", While::kCut, {7, 0}, kViewEnd, 0},
    {"a page lost that the file holds is a read error there", While::kPageLost, {4, 0}, {4, 0}, EIO},
    {"the view's first page lost", While::kPageLost, {1, 0}, kViewAt, EIO},
    {"the seam's fault ends the view before it", While::kSeamFault, {2, 33}, {2, 33}, EIO},
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

std::string RowName(std::string name) {
  for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

class PlatformMappedRead : public ::testing::TestWithParam<MapCase> {};

// Every byte of the view is read, as a digest would read it, before the
// view is settled: a lost page raises SIGBUS then, and the process lives.
TEST_P(PlatformMappedRead, SaysWhichBytesWereTheFiles) {
  const MapCase& c = GetParam();
  const size_t page = Page();
  const std::string path = PatternFile("PlatformMappedRead." + RowName(c.name), kFileSize.in(page));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  faultedInode = c.what == While::kSeamFault ? st.st_ino : 0;
  faultOfRow = InjectedReadFault{c.at.in(page), EIO};
  OpenRefusal refusal;
  std::unique_ptr<ReadableFile> file = OpenRegularFile(path, &refusal);
  ASSERT_NE(file, nullptr) << SystemErrorText(refusal.error);

  const uint64_t from = kViewAt.in(page);
  size_t mapped = 0;
  const uint8_t* bytes = file->MapAt(from, kViewEnd.in(page) - from, &mapped);
  faultedInode = 0;
  ASSERT_NE(bytes, nullptr);
  if (c.what == While::kSeamFault) {
    EXPECT_EQ(mapped, c.expectedEnd.in(page) - from);
  } else {
    EXPECT_EQ(mapped, kViewEnd.in(page) - from);
  }
  if (c.what == While::kCut) {
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.at.in(page))), 0);
  } else if (c.what == While::kPageLost) {
    // As a disk failing under the page: a page of an empty file mapped
    // over it, whose reading raises SIGBUS as a lost page does.
    const int empty = memfd_create("lost-page", 0);
    ASSERT_GE(empty, 0);
    const uintptr_t lost = reinterpret_cast<uintptr_t>(bytes) + c.at.in(page) - from;
    ASSERT_NE(mmap(reinterpret_cast<void*>(lost), page, PROT_READ, MAP_SHARED | MAP_FIXED, empty, 0), MAP_FAILED);
    close(empty);
  }
  std::vector<uint8_t> seen(bytes, bytes + mapped);
  int error = -1;
  const size_t got = file->SettleMapped(&error);
  EXPECT_EQ(got, c.expectedEnd.in(page) - from);
  EXPECT_EQ(error, c.error);
  for (size_t i = 0; i < got && i < seen.size(); ++i) {
    ASSERT_EQ(seen[i], ByteAt(from + i)) << "byte " << from + i;
  }
  file.reset();
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Losses, PlatformMappedRead, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& i) { return RowName(i.param.name); });

// A bus error of no mapped window is not the platform's to catch: one sent
// to the process still ends it as it would have.
TEST(PlatformMappedBusError, OfNoWindowStillEndsTheProcess) {
  const std::string path = PatternFile("PlatformMappedBusError.file", Page());
  OpenRefusal refusal;
  std::unique_ptr<ReadableFile> file = OpenRegularFile(path, &refusal);
  ASSERT_NE(file, nullptr) << SystemErrorText(refusal.error);
  size_t mapped = 0;
  ASSERT_NE(file->MapAt(0, Page(), &mapped), nullptr);  // the handler is in place
  int error = 0;
  file->SettleMapped(&error);
  EXPECT_DEATH(raise(SIGBUS), "");
}

#endif

}  // namespace
