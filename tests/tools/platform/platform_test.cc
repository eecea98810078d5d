// The system as the tool reaches it. The paths it opens by: on Windows every
// path is opened in its extended-length form, made absolute, so that a path
// past 260 characters opens (Wine opens long paths in any form, so only the
// form itself shows there); elsewhere a path is opened as it is. And what an
// open, a folder and a new file say when they fail: a kind and the system's
// error number, never words, which only SystemErrorText gives.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/new_file.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/process.h"
#include "tools/apedemux/platform/readable_file.h"
#include "tools/apedemux/platform/signals.h"
#include "tools/apedemux/platform/system_error.h"

namespace {

struct PathCase {
  const char* given;
  const char* windows;  // in "\\?\.\...", the "." stands for the current folder
};

const PathCase kPaths[] = {
    {"C:\\music\\a.ape", "\\\\?\\C:\\music\\a.ape"},
    {"C:/music/../music/a.ape", "\\\\?\\C:\\music\\a.ape"},
    {"\\\\server\\share\\a.ape", "\\\\?\\UNC\\server\\share\\a.ape"},
    {"//server/share/a.ape", "\\\\?\\UNC\\server\\share\\a.ape"},
    {"\\\\?\\C:\\music\\a.ape", "\\\\?\\C:\\music\\a.ape"},
    // Already in the system's own forms: taken as they are, ".." and all.
    {"\\\\?\\C:\\music\\..\\a.ape", "\\\\?\\C:\\music\\..\\a.ape"},
    {"\\\\.\\pipe\\music\\..\\a", "\\\\.\\pipe\\music\\..\\a"},
    {"albums/a.ape", "\\\\?\\.\\albums\\a.ape"},
};

TEST(PlatformPaths, OpenedInTheirExtendedLengthForm) {
  for (const PathCase& c : kPaths) {
#if defined(_WIN32)
    std::string expected = c.windows;
    const size_t dot = expected.rfind("\\\\?\\.\\", 0) == 0 ? 3 : std::string::npos;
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

// The running test's own folder (CTest runs every test as a process of its
// own, several at once), made anew at its first use, holding the files
// "file" and "other" and a folder "folder". Its name is short, the process
// and the test's place among those it ran, so that a socket's path in it
// fits the system's bound (108 bytes).
std::string Work() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  static std::map<std::string, std::filesystem::path> made;
  auto [at, fresh] = made.emplace(name, std::filesystem::path());
  if (fresh) {
    const std::string shortName = std::to_string(ProcessId()) + "." + std::to_string(made.size());
    at->second = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "platform" / shortName;
  }
  const std::filesystem::path& d = at->second;
  if (fresh) {
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d / "folder");
    std::ofstream(d / "file") << "bytes";
    std::ofstream(d / "other") << "other bytes";
  }
  return d.string();
}

std::string InWork(const std::string& name) { return Work() + "/" + name; }

#if !defined(_WIN32)
std::string Fifo() {
  const std::string path = InWork("stream.fifo");
  if (access(path.c_str(), F_OK) != 0) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  }
  return path;
}

// A socket bound to a name, which stays when the socket is closed; it
// refuses to be opened at all.
std::string Socket() {
  const std::string path = InWork("s.sock");
  if (access(path.c_str(), F_OK) == 0) return path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  EXPECT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  close(fd);
  return path;
}
#endif

struct RefusalCase {
  const char* name;
  std::string (*path)();
  RefusalKind kind;
  SpecialFile special;  // kNotSeekable
  int errnoValue;
};

const RefusalCase kRefusals[] = {
    {"missing file", [] { return InWork("missing.ape"); }, RefusalKind::kNotFound, SpecialFile::kOther, ENOENT},
    {"folder", [] { return InWork("folder"); }, RefusalKind::kFolder, SpecialFile::kOther, EISDIR},
#if defined(_WIN32)
    {"NUL", [] { return std::string("NUL"); }, RefusalKind::kNotSeekable, SpecialFile::kCharacterDevice, ESPIPE},
#else
    {"/dev/null", [] { return std::string("/dev/null"); }, RefusalKind::kNotSeekable, SpecialFile::kCharacterDevice,
     ESPIPE},
    {"FIFO", Fifo, RefusalKind::kNotSeekable, SpecialFile::kPipe, ESPIPE},
    {"socket", Socket, RefusalKind::kNotSeekable, SpecialFile::kSocket, ESPIPE},
    {"a name inside a file", [] { return InWork("file/a.ape"); }, RefusalKind::kSystemError, SpecialFile::kOther,
     ENOTDIR},
#endif
};

TEST(PlatformOpen, RefusesWithAKindAndTheSystemsError) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    OpenRefusal refusal;
    EXPECT_EQ(OpenRegularFile(c.path(), &refusal), nullptr);
    EXPECT_EQ(refusal.kind, c.kind);
    if (c.kind == RefusalKind::kNotSeekable) {
      EXPECT_EQ(refusal.special, c.special);
    }
    EXPECT_EQ(refusal.error, ErrnoError(c.errnoValue)) << SystemErrorText(refusal.error);
  }
  OpenRefusal refusal;
  const std::unique_ptr<ReadableFile> file = OpenRegularFile(InWork("file"), &refusal);
  ASSERT_NE(file, nullptr) << SystemErrorText(refusal.error);
  EXPECT_EQ(file->size(), 5u);
}

// A folder call that fails gives the system's error: the walk shows it.
TEST(PlatformFolderCalls, FailWithTheSystemsError) {
  NodeFacts facts;
  SystemError why;
  EXPECT_FALSE(PlatformFolders().Examine(InWork("missing"), true, &facts, &why));
  EXPECT_EQ(why, ErrnoError(ENOENT)) << SystemErrorText(why);
  why = SystemError{};
  EXPECT_EQ(PlatformFolders().Open(InWork("missing"), &why), nullptr);
  EXPECT_EQ(why, ErrnoError(ENOENT)) << SystemErrorText(why);
  why = SystemError{};
  EXPECT_EQ(PlatformFolders().Open(InWork("file"), &why), nullptr);
  EXPECT_EQ(why, ErrnoError(ENOTDIR)) << SystemErrorText(why);
}

// What a new file's failure says: whether the name is taken, and the
// system's error. A rename's failure on Windows is the system's own code.
struct OutcomeCase {
  const char* name;
  FileOutcome (*run)();
  bool nameTaken;
  SystemError error;
};

const uint8_t kByte = 7;

const OutcomeCase kOutcomes[] = {
    {"a new file where one is", [] { return WriteNewFile(PathFromUtf8(InWork("file")), &kByte, 1); }, true,
     ErrnoError(EEXIST)},
    {"a new file in no folder", [] { return WriteNewFile(PathFromUtf8(InWork("missing/new")), &kByte, 1); }, false,
     ErrnoError(ENOENT)},
#if defined(_WIN32)
    {"a move onto a file", [] { return MoveWithoutReplacing(PathFromUtf8(InWork("file")), PathFromUtf8(InWork("other"))); },
     true, SystemError{0, 183}},  // ERROR_ALREADY_EXISTS
    {"a move of no file", [] { return MoveWithoutReplacing(PathFromUtf8(InWork("missing")), PathFromUtf8(InWork("new"))); },
     false, SystemError{0, 2}},  // ERROR_FILE_NOT_FOUND
#else
    {"a move onto a file", [] { return MoveWithoutReplacing(PathFromUtf8(InWork("file")), PathFromUtf8(InWork("other"))); },
     true, ErrnoError(EEXIST)},
    {"a move of no file", [] { return MoveWithoutReplacing(PathFromUtf8(InWork("missing")), PathFromUtf8(InWork("new"))); },
     false, ErrnoError(ENOENT)},
#endif
};

TEST(PlatformNewFiles, FailWithTheSystemsError) {
  for (const OutcomeCase& c : kOutcomes) {
    SCOPED_TRACE(c.name);
    const FileOutcome outcome = c.run();
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.nameTaken, c.nameTaken);
    EXPECT_EQ(outcome.error, c.error) << SystemErrorText(outcome.error);
  }
  // Nothing was left behind, nothing replaced.
  EXPECT_FALSE(std::filesystem::exists(InWork("new")));
  EXPECT_EQ(std::filesystem::file_size(InWork("other")), 11u);
}

#if !defined(_WIN32)
// Of two signals that come one after the other, the first decides how the
// run ends, whichever its number: a SIGINT after a SIGTERM leaves the run a
// SIGTERM's (exit code 143, not 130). Once caught, a signal stays for the
// process's life, so each pair is caught in a process of its own.
struct SignalPair {
  int first;
  int second;
};

const SignalPair kSignalPairs[] = {{SIGTERM, SIGINT}, {SIGINT, SIGTERM}, {SIGHUP, SIGQUIT}, {SIGUSR2, SIGUSR1}};

TEST(PlatformSignals, TheFirstDecides) {
  for (const SignalPair& p : kSignalPairs) {
    SCOPED_TRACE(std::string(strsignal(p.first)) + " then " + strsignal(p.second));
    EXPECT_EXIT(
        {
          for (const int s : {p.first, p.second}) std::signal(s, SIG_DFL);
          CatchInterrupt();
          std::raise(p.first);
          std::raise(p.second);
          std::_Exit(Interrupted() ? InterruptSignal() : 0);
        },
        ::testing::ExitedWithCode(p.first), "");
  }
}
#endif

// A new file holds the bytes as they were written: no line end or other
// byte changed on the way.
TEST(PlatformNewFiles, HoldTheBytesAsWritten) {
  std::string bytes = "a\nb\r\n\x1a";
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  const std::string path = InWork("written");
  const FileOutcome outcome =
      WriteNewFile(PathFromUtf8(path), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(outcome.done) << SystemErrorText(outcome.error);
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, bytes);
}

// The words are the system's: strerror's for an errno value, and on Windows
// the system's message for its own code, without its full stop and line
// end, or the code where it has none (bit 29 marks a code that no system
// message has).
TEST(PlatformErrorWords, AreTheSystems) {
  EXPECT_EQ(SystemErrorText(ErrnoError(ENOENT)), "No such file or directory");
  EXPECT_EQ(SystemErrorText(ErrnoError(EACCES)), "Permission denied");
#if defined(_WIN32)
  const std::string exists = SystemErrorText(SystemError{0, 183});  // ERROR_ALREADY_EXISTS
  ASSERT_FALSE(exists.empty());
  EXPECT_EQ(std::string(".\r\n ").find(exists.back()), std::string::npos) << exists;
  EXPECT_EQ(SystemErrorText(SystemError{0, 0x20001234}), "error 536875572");
#endif
}

}  // namespace
