// The paths the tool opens by. On Windows every path is opened in its
// extended-length form, made absolute, so that a path past 260 characters
// opens (Wine opens long paths in any form, so only the form itself shows
// there); elsewhere a path is opened as it is.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tools/apedemux/platform/paths.h"

namespace {

struct PathCase {
  const char* given;
  const char* windows;  // "." stands for the current folder
};

const PathCase kPaths[] = {
    {"C:\\music\\a.ape", "\\\\?\\C:\\music\\a.ape"},
    {"C:/music/../music/a.ape", "\\\\?\\C:\\music\\a.ape"},
    {"\\\\server\\share\\a.ape", "\\\\?\\UNC\\server\\share\\a.ape"},
    {"//server/share/a.ape", "\\\\?\\UNC\\server\\share\\a.ape"},
    {"\\\\?\\C:\\music\\a.ape", "\\\\?\\C:\\music\\a.ape"},
    {"albums/a.ape", "\\\\?\\.\\albums\\a.ape"},
};

TEST(PlatformPaths, OpenedInTheirExtendedLengthForm) {
  for (const PathCase& c : kPaths) {
#if defined(_WIN32)
    std::string expected = c.windows;
    const size_t dot = expected.find("\\.\\");
    if (dot != std::string::npos) {
      expected.replace(dot + 1, 1, Utf8FromPath(std::filesystem::current_path()));
    }
    EXPECT_EQ(Utf8FromPath(OpenablePath(c.given)), expected) << c.given;
#else
    EXPECT_EQ(OpenablePath(c.given).string(), c.given);
#endif
  }
}

TEST(PlatformPaths, NamesJoinedAsShown) {
#if defined(_WIN32)
  EXPECT_EQ(JoinedPath("tree", "a.ape"), "tree\\a.ape");
  EXPECT_EQ(JoinedPath("tree\\", "a.ape"), "tree\\a.ape");
  EXPECT_EQ(JoinedPath("C:", "a.ape"), "C:a.ape");
#else
  EXPECT_EQ(JoinedPath("tree", "a.ape"), "tree/a.ape");
  EXPECT_EQ(JoinedPath("tree\\", "a.ape"), "tree\\/a.ape");
#endif
  EXPECT_EQ(JoinedPath("tree/", "a.ape"), "tree/a.ape");
}

}  // namespace
