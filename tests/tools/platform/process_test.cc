// This process as the system runs it: the cores its affinity allows, its
// id as the C runtime knows it, the terminal width that COLUMNS names where
// standard error is no terminal, and a refusal for want of a descriptor
// told apart from the others.
#include "tools/apedemux/platform/process.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include "tools/apedemux/platform/console.h"
#include "tools/apedemux/platform/readable_file.h"
#include "tools/apedemux/platform/system_error.h"
#include "tools/apedemux/platform/terminal_width.h"

namespace {

// The cores this process may run on now, as the system numbers them.
std::vector<unsigned> AllowedCores() {
  std::vector<unsigned> cores;
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (unsigned i = 0; i < 8 * sizeof process; ++i) {
      if ((process >> i) & 1) cores.push_back(i);
    }
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (unsigned i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &set)) cores.push_back(i);
    }
  }
#endif
  return cores;
}

bool AllowCores(const std::vector<unsigned>& cores) {
#if defined(_WIN32)
  DWORD_PTR mask = 0;
  for (unsigned c : cores) mask |= DWORD_PTR{1} << c;
  return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned c : cores) CPU_SET(c, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
#endif
}

TEST(PlatformProcess, UsesTheCoresItsAffinityAllows) {
  const std::vector<unsigned> all = AllowedCores();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(UsableCores(), all.size());
  for (size_t n = 1; n <= std::min<size_t>(all.size(), 3); ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(AllowCores(std::vector<unsigned>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n))));
    EXPECT_EQ(UsableCores(), n);
  }
  ASSERT_TRUE(AllowCores(all));
}

TEST(PlatformProcess, IdIsTheOneTheCRuntimeGives) {
#if defined(_WIN32)
  EXPECT_EQ(ProcessId(), static_cast<unsigned long>(_getpid()));
#else
  EXPECT_EQ(ProcessId(), static_cast<unsigned long>(getpid()));
#endif
}

#if defined(_WIN32)
// The C runtime's table of descriptors is bounded (2048 in msvcrt): a
// file opened when it is full is refused as out of descriptors (EMFILE;
// Wine's C runtime says ENFILE), and opens once one is closed. The other
// refusals are not that.
TEST(PlatformProcess, AFullDescriptorTableIsOutOfDescriptors) {
  const std::filesystem::path file =
      std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "platform" / "PlatformProcess.descriptors";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "bytes";
  std::vector<int> held;
  for (int fd; held.size() < 100000 && (fd = _wopen(file.c_str(), _O_RDONLY | _O_BINARY)) >= 0;) held.push_back(fd);
  OpenRefusal refusal;
  std::unique_ptr<ReadableFile> opened = OpenRegularFile(file.string(), &refusal);
  const std::size_t count = held.size();
  _close(held.back());
  held.pop_back();
  std::unique_ptr<ReadableFile> reopened = OpenRegularFile(file.string(), &refusal);
  for (int fd : held) _close(fd);
  ASSERT_LT(count, 100000u);
  EXPECT_EQ(opened, nullptr);
  EXPECT_TRUE(OutOfDescriptors(refusal.error)) << SystemErrorText(refusal.error);
  EXPECT_NE(reopened, nullptr);
  EXPECT_FALSE(OutOfDescriptors(ErrnoError(ENOENT)));
  EXPECT_FALSE(OutOfDescriptors(SystemError{0, ERROR_ACCESS_DENIED}));
}
#endif

void SetColumns(const char* value) {
#if defined(_WIN32)
  _putenv_s("COLUMNS", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("COLUMNS", value, 1);
  } else {
    unsetenv("COLUMNS");
  }
#endif
}

struct ColumnsCase {
  const char* columns;  // null: not set
  unsigned width;
};

const ColumnsCase kColumns[] = {
    {nullptr, 80}, {"", 80}, {"50", 50}, {"1", 1}, {"65535", 65535},
    {"65536", 80}, {"0", 80}, {"12x", 80}, {"-5", 80},
};

TEST(PlatformTerminalWidth, WithoutATerminalIsWhatColumnsNames) {
  if (StandardErrorIsTerminal()) GTEST_SKIP() << "standard error is a terminal, whose width comes first";
  const char* before = std::getenv("COLUMNS");
  const std::string saved = before != nullptr ? before : "";
  for (const ColumnsCase& c : kColumns) {
    SCOPED_TRACE(c.columns != nullptr ? c.columns : "(not set)");
    SetColumns(c.columns);
    EXPECT_EQ(TerminalWidth(), c.width);
  }
  SetColumns(before != nullptr ? saved.c_str() : nullptr);
}

}  // namespace
