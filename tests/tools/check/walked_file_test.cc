// A walked file opened after the tree changed between the walk and the
// open, with the portable changes alone (no links), so that the rows run in
// both builds: on Windows the open checks the volume's serial number and
// the file index that the walk found, as Linux checks the device and inode.
// The rows with links are collection_walk_test's, natively.
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/apedemux/check/collection_walk.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const Bytes& bytes, size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(size));
}

// The row's tree, written anew: top/a/x.ape (the demo stream) and
// other.ape (its first 9000 bytes).
fs::path Tree(const std::string& name) {
  const fs::path dir = fs::path(APEDEMUX_TEST_WORK_DIR) / ("walked-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "top" / "a");
  const Bytes demo = DemoStream();
  Write(dir / "top" / "a" / "x.ape", demo, demo.size());
  Write(dir / "other.ape", demo, 9000);
  return dir;
}

enum class Change { kNone, kFileReplaced, kFolderReplaced, kFileGone, kFolderGone };

struct WalkedCase {
  const char* name;
  Change change;
  std::optional<RefusalKind> refused;  // nothing: it opens
};

void PrintTo(const WalkedCase& c, std::ostream* os) { *os << c.name; }

const WalkedCase kWalkedCases[] = {
    {"Unchanged", Change::kNone, std::nullopt},
    // Another file under its name: moved away, a copy of another put there.
    {"FileReplaced", Change::kFileReplaced, RefusalKind::kReplaced},
    // Its folder moved away and a copy of it put in its place: the same
    // bytes, but not the file the walk found.
    {"FolderReplaced", Change::kFolderReplaced, RefusalKind::kReplaced},
    {"FileGone", Change::kFileGone, RefusalKind::kNotFound},
    {"FolderGone", Change::kFolderGone, RefusalKind::kNotFound},
};

void Make(Change change, const fs::path& dir) {
  const fs::path folder = dir / "top" / "a";
  switch (change) {
    case Change::kNone: break;
    case Change::kFileReplaced:
      fs::rename(folder / "x.ape", dir / "x-gone.ape");
      fs::copy_file(dir / "other.ape", folder / "x.ape");
      break;
    case Change::kFolderReplaced:
      fs::rename(folder, dir / "a-gone");
      fs::copy(dir / "a-gone", folder, fs::copy_options::recursive);
      break;
    case Change::kFileGone: fs::remove(folder / "x.ape"); break;
    case Change::kFolderGone: fs::rename(folder, dir / "a-gone"); break;
  }
}

class WalkedFile : public ::testing::TestWithParam<WalkedCase> {};

TEST_P(WalkedFile, OpensOnlyWhatTheWalkFound) {
  const WalkedCase& c = GetParam();
  const fs::path dir = Tree(c.name);
  const std::vector<WalkEntry> entries = WalkPaths({(dir / "top").string()});
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].kind, WalkKind::kFile);
  Make(c.change, dir);
  OpenRefusal refusal;
  std::unique_ptr<FileStream> file = OpenWalkedFile(entries[0], &refusal);
  if (!c.refused) {
    ASSERT_NE(file, nullptr) << static_cast<int>(refusal.kind) << " " << SystemErrorText(refusal.error);
    EXPECT_EQ(file->size(), DemoStream().size());
  } else {
    EXPECT_EQ(file, nullptr) << "opened " << file->size() << " bytes";
    EXPECT_EQ(static_cast<int>(refusal.kind), static_cast<int>(*c.refused)) << SystemErrorText(refusal.error);
  }
  file.reset();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

std::string WalkedCaseName(const ::testing::TestParamInfo<WalkedCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tree, WalkedFile, ::testing::ValuesIn(kWalkedCases), WalkedCaseName);

}  // namespace
