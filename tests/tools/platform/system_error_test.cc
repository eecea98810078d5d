// What Windows' refusals read as: the codes its calls fail with, met for
// real, given as the C runtime's errno values where it has one, so that they
// read as on Linux ("No such file or directory", "Permission denied").
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/held_lock.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/readable_file.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

#if defined(_WIN32)

// The suite's folder, holding a file "file" and a folder "folder".
std::string Work() {
  static const std::string made = [] {
    const std::filesystem::path d = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "platform" / "PlatformWindowsRefusals";
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d / "folder");
    std::ofstream(d / "file") << "bytes of a file";
    return d.string();
  }();
  return made;
}

struct RefusalCase {
  const char* name;
  // Opens |name| in Work() as the walk does, while whatever the case holds
  // stands; the refusal's error.
  SystemError (*open)();
  SystemError error;
};

SystemError WalkOpen(const std::string& name) {
  SystemError why;
  const std::shared_ptr<OpenFolder> folder = PlatformFolders().Open(Work(), &why);
  if (folder == nullptr) return why;
  OpenRefusal refusal;
  if (folder->OpenFile(name, NodeIdentity{}, false, &refusal) != nullptr) return SystemError{};
  return refusal.error;
}

SystemError ExamineError(const std::string& path) {
  NodeFacts facts;
  SystemError why;
  if (PlatformFolders().Examine(path, true, &facts, &why)) return SystemError{};
  return why;
}

const RefusalCase kRefusals[] = {
    // ERROR_SHARING_VIOLATION: another handle holds it without sharing.
    {"a file another run holds", [] {
       HeldLock lock;
       const LockTaking taking = lock.Take(PathFromUtf8(Work() + "/file"));
       return taking.taken ? WalkOpen("file") : taking.error;
     }, ErrnoError(EACCES)},
    // ERROR_ACCESS_DENIED: a folder opened for reading as a file.
    {"a folder opened as a file", [] { return WalkOpen("folder"); }, ErrnoError(EACCES)},
    // ERROR_PATH_NOT_FOUND: a folder on the way is missing.
    {"a missing folder on the way", [] { return ExamineError(Work() + "/missing/file"); }, ErrnoError(ENOENT)},
    // ERROR_BAD_NETPATH: a server nobody has.
    {"a share of no server", [] { return ExamineError("\\\\no-such-server.invalid\\share\\a.ape"); },
     ErrnoError(ENOENT)},
};

TEST(PlatformWindowsRefusals, ReadAsTheCRuntimesErrno) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    const SystemError error = c.open();
    EXPECT_EQ(error, c.error) << error.errnoValue << " " << error.windowsCode << " " << SystemErrorText(error);
  }
}

#endif

}  // namespace
