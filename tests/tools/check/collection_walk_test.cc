// verify's walk, called directly on a tree written here: what it yields for
// each kind of entry, and for each way a folder or an entry can fail to be
// examined. The failures are made through the walk's seam (a FolderSystem
// that fails chosen calls with a system error), so that the rows hold
// whoever runs them: root reads every folder whatever its mode. The seam also
// raises an interrupt as it examines a chosen entry. Then the walk's files
// opened as the checks open them, after a change the test makes between the
// walk and the open.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/platform/paths.h"
#include "tools/apedemux/platform/signals.h"
#include "tools/demo_stream/demo_stream.h"

namespace {

// The walk's calls that a row makes fail; kListPartWay lists a folder as a
// failing disk does, its first name read and then the error; kInterrupt
// fails none, but raises SIGTERM as the entry is examined.
enum class Fails { kNothing, kList, kListPartWay, kEnter, kExamine, kOpen, kInterrupt };

// A folder of the system's with a stand-in in front of it: every call goes
// to the real one, and a folder it opens gets a stand-in of its own (Wrap);
// a stand-in overrides the calls it changes.
class ForwardingFolder : public OpenFolder {
 public:
  ForwardingFolder(std::shared_ptr<OpenFolder> real, std::string path) : real_(std::move(real)), path_(std::move(path)) {}
  bool List(std::vector<std::string>* names, SystemError* why) override { return real_->List(names, why); }
  bool Enter(SystemError* why) override { return real_->Enter(why); }
  bool Examine(const std::string& name, bool followLink, NodeFacts* facts, SystemError* why) override {
    return real_->Examine(name, followLink, facts, why);
  }
  std::shared_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* why) override {
    std::shared_ptr<OpenFolder> real = real_->OpenChild(name, why);
    return real ? Wrap(std::move(real), JoinedPath(path_, name)) : nullptr;
  }
  std::unique_ptr<ReadableFile> OpenFile(const std::string& name, const NodeIdentity& seen, bool followLink,
                                         OpenRefusal* refusal) override {
    return real_->OpenFile(name, seen, followLink, refusal);
  }
  void Release() override { real_->Release(); }
  void Leave() override { real_->Leave(); }

 protected:
  virtual std::shared_ptr<OpenFolder> Wrap(std::shared_ptr<OpenFolder> real, std::string path) const = 0;
  std::shared_ptr<OpenFolder> real_;
  std::string path_;
};

// The system's folders, but the call |fails| on the entry or folder at
// |path| fails with |error|; and, once ChangeAt is called, shell commands
// run as the walk examines a chosen entry, so that the tree changes at a
// moment of the walk that the row chooses.
class FailingFolders : public FolderSystem {
 public:
  FailingFolders(Fails fails, std::string path, SystemError error)
      : fails_(fails), path_(std::move(path)), error_(error) {}

  // Runs |commands| in the folder |in| the first time the entry |path| is
  // examined.
  void ChangeAt(std::string path, std::string in, std::string commands) {
    changePath_ = std::move(path);
    change_ = "cd '" + in + "' && " + commands;
  }
  // Whether the change ran, and succeeded.
  bool changed() const { return changed_; }

  bool Examine(const std::string& path, bool followLink, NodeFacts* facts, SystemError* why) override {
    return PlatformFolders().Examine(path, followLink, facts, why);
  }
  std::shared_ptr<OpenFolder> Open(const std::string& path, SystemError* why) override {
    std::shared_ptr<OpenFolder> real = PlatformFolders().Open(path, why);
    return real ? std::make_shared<Folder>(*this, std::move(real), path) : nullptr;
  }
  // The entries of folders examined once the run was interrupted.
  int examinedAfterInterrupt() const { return examinedAfterInterrupt_; }

 private:
  class Folder : public ForwardingFolder {
   public:
    Folder(const FailingFolders& f, std::shared_ptr<OpenFolder> real, std::string path)
        : ForwardingFolder(std::move(real), std::move(path)), f_(f) {}
    bool List(std::vector<std::string>* names, SystemError* why) override {
      if (Fail(Fails::kList, path_, why) || !real_->List(names, why)) return false;
      if (!Fail(Fails::kListPartWay, path_, why)) return true;
      names->resize(std::min<size_t>(names->size(), 1));
      return false;
    }
    bool Enter(SystemError* why) override { return !Fail(Fails::kEnter, path_, why) && real_->Enter(why); }
    bool Examine(const std::string& name, bool followLink, NodeFacts* facts, SystemError* why) override {
      const std::string path = JoinedPath(path_, name);
      if (Interrupted()) ++f_.examinedAfterInterrupt_;
      if (f_.fails_ == Fails::kInterrupt && path == f_.path_) std::raise(SIGTERM);
      if (path == f_.changePath_ && !f_.change_.empty()) {
        f_.changed_ = std::system(f_.change_.c_str()) == 0;
        f_.change_.clear();
      }
      return !Fail(Fails::kExamine, path, why) && real_->Examine(name, followLink, facts, why);
    }
    std::shared_ptr<OpenFolder> OpenChild(const std::string& name, SystemError* why) override {
      if (Fail(Fails::kOpen, JoinedPath(path_, name), why)) return nullptr;
      return ForwardingFolder::OpenChild(name, why);
    }

   private:
    std::shared_ptr<OpenFolder> Wrap(std::shared_ptr<OpenFolder> real, std::string path) const override {
      return std::make_shared<Folder>(f_, std::move(real), std::move(path));
    }
    bool Fail(Fails call, const std::string& path, SystemError* why) const {
      if (call != f_.fails_ || path != f_.path_) return false;
      *why = f_.error_;
      return true;
    }
    const FailingFolders& f_;
  };

  Fails fails_;
  std::string path_;
  SystemError error_;
  mutable int examinedAfterInterrupt_ = 0;
  std::string changePath_;
  mutable std::string change_;
  mutable bool changed_ = false;
};

// The tree the rows walk, written once:
//   walk/a.ape, walk/b.txt (no .ape), walk/sub/y.APE, walk/locked/x.ape,
//   walk/empty/ (nothing in it), walk/scans/front.jpg (no .ape),
//   walk/gone.ape -> nowhere (a link that leads nowhere),
//   walk/folder.ape -> sub (a link named *.ape to a folder),
//   walk/later.ape -> sub/y.APE (a link to a file).
std::string WalkTree() {
  static const std::string dir = [] {
    const std::string d = WorkDir() + "/walk-tree/walk";
    const Bytes demo = DemoStream();
    const std::string bytes(demo.begin(), demo.end());
    for (const char* folder : {"sub", "locked", "empty", "scans"}) std::filesystem::create_directories(d + "/" + folder);
    for (const char* file : {"a.ape", "sub/y.APE", "locked/x.ape"}) WriteText(d + "/" + file, bytes);
    WriteText(d + "/b.txt", "text");
    WriteText(d + "/scans/front.jpg", "jpeg");
    std::filesystem::create_symlink("nowhere", d + "/gone.ape");
    std::filesystem::create_directory_symlink("sub", d + "/folder.ape");
    std::filesystem::create_symlink("sub/y.APE", d + "/later.ape");
    return WorkDir() + "/walk-tree";
  }();
  return dir;
}

struct Entry {
  WalkKind kind;
  const char* path;  // under the tree's folder
  SystemError error;
};

bool operator==(const WalkEntry& a, const Entry& b) {
  return a.kind == b.kind && a.path == WalkTree() + "/" + b.path && a.error == b.error;
}

struct WalkCase {
  const char* name;
  std::vector<const char*> paths;  // under the tree's folder
  Fails fails;
  const char* failing;  // the entry or folder whose call fails, under the tree's folder
  std::vector<Entry> expected;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

const SystemError kNone;
const SystemError kDenied = ErrnoError(EACCES);
const SystemError kIoError = ErrnoError(EIO);
const SystemError kNoEntry = ErrnoError(ENOENT);

// The files of the whole tree, in walk order, as every row without a
// failure sees them: no b.txt, no folder.ape (a link to a folder met inside
// a folder is not followed, whatever its name), nothing for empty or scans.
const WalkCase kWalkCases[] = {
    {"WholeTree",
     {"walk"},
     Fails::kNothing,
     "",
     {{WalkKind::kFile, "walk/a.ape", kNone},
      {WalkKind::kDanglingLink, "walk/gone.ape", kNoEntry},
      {WalkKind::kFile, "walk/later.ape", kNone},
      {WalkKind::kFile, "walk/locked/x.ape", kNone},
      {WalkKind::kFile, "walk/sub/y.APE", kNone}}},
    {"FolderCannotBeListed",
     {"walk/locked", "walk/sub"},
     Fails::kList,
     "walk/locked",
     {{WalkKind::kCannotList, "walk/locked", kDenied}, {WalkKind::kFile, "walk/sub/y.APE", kNone}}},
    {"FolderInsideCannotBeListed",
     {"walk"},
     Fails::kList,
     "walk/locked",
     {{WalkKind::kFile, "walk/a.ape", kNone},
      {WalkKind::kDanglingLink, "walk/gone.ape", kNoEntry},
      {WalkKind::kFile, "walk/later.ape", kNone},
      {WalkKind::kCannotList, "walk/locked", kDenied},
      {WalkKind::kFile, "walk/sub/y.APE", kNone}}},
    // A disk that fails part-way through a listing: the folder is a line of
    // its own, never listed short without a word.
    {"FolderListedPartWay",
     {"walk/locked", "walk/sub"},
     Fails::kListPartWay,
     "walk/locked",
     {{WalkKind::kCannotList, "walk/locked", kIoError}, {WalkKind::kFile, "walk/sub/y.APE", kNone}}},
    {"FolderInsideListedPartWay",
     {"walk"},
     Fails::kListPartWay,
     "walk/sub",
     {{WalkKind::kFile, "walk/a.ape", kNone},
      {WalkKind::kDanglingLink, "walk/gone.ape", kNoEntry},
      {WalkKind::kFile, "walk/later.ape", kNone},
      {WalkKind::kFile, "walk/locked/x.ape", kNone},
      {WalkKind::kCannotList, "walk/sub", kIoError}}},
    {"FolderInsideCannotBeOpened",
     {"walk/sub", "walk"},
     Fails::kOpen,
     "walk/locked",
     {{WalkKind::kFile, "walk/sub/y.APE", kNone},
      {WalkKind::kFile, "walk/a.ape", kNone},
      {WalkKind::kDanglingLink, "walk/gone.ape", kNoEntry},
      {WalkKind::kFile, "walk/later.ape", kNone},
      {WalkKind::kCannotList, "walk/locked", kDenied},
      {WalkKind::kFile, "walk/sub/y.APE", kNone}}},
    // Listed, not entered (mode 644, say): the folder is the line, once.
    {"FolderCannotBeEntered",
     {"walk/locked"},
     Fails::kEnter,
     "walk/locked",
     {{WalkKind::kCannotEnter, "walk/locked", kDenied}}},
    {"FolderInsideCannotBeEntered",
     {"walk/sub", "walk/locked"},
     Fails::kEnter,
     "walk/locked",
     {{WalkKind::kFile, "walk/sub/y.APE", kNone}, {WalkKind::kCannotEnter, "walk/locked", kDenied}}},
    // An entry whose type cannot be read may be a folder of files: it is a
    // line whatever its name.
    {"TypeOfAFolderCannotBeRead",
     {"walk/sub", "walk"},
     Fails::kExamine,
     "walk/locked",
     {{WalkKind::kFile, "walk/sub/y.APE", kNone},
      {WalkKind::kFile, "walk/a.ape", kNone},
      {WalkKind::kDanglingLink, "walk/gone.ape", kNoEntry},
      {WalkKind::kFile, "walk/later.ape", kNone},
      {WalkKind::kCannotExamine, "walk/locked", kIoError},
      {WalkKind::kFile, "walk/sub/y.APE", kNone}}},
    {"TypeOfAnyNameCannotBeRead",
     {"walk/scans"},
     Fails::kExamine,
     "walk/scans/front.jpg",
     {{WalkKind::kCannotExamine, "walk/scans/front.jpg", kIoError}}},
    // Named on the command line: a folder with nothing to check in it says
    // so; a link to a folder is followed, *.ape or not.
    {"NamedFoldersWithoutApeFiles",
     {"walk/empty", "walk/scans", "walk/sub"},
     Fails::kNothing,
     "",
     {{WalkKind::kNoApeFiles, "walk/empty", kNone},
      {WalkKind::kNoApeFiles, "walk/scans", kNone},
      {WalkKind::kFile, "walk/sub/y.APE", kNone}}},
    {"NamedLinkToAFolderIsFollowed",
     {"walk/folder.ape"},
     Fails::kNothing,
     "",
     {{WalkKind::kFile, "walk/folder.ape/y.APE", kNone}}},
    // Named files are files whatever their names; one that is not there is
    // the open's to explain, a link that leads nowhere says so.
    {"NamedFiles",
     {"walk/b.txt", "walk/missing.ape", "walk/gone.ape", "walk/later.ape"},
     Fails::kNothing,
     "",
     {{WalkKind::kFile, "walk/b.txt", kNone},
      {WalkKind::kFile, "walk/missing.ape", kNone},
      {WalkKind::kDanglingLink, "walk/gone.ape", kNoEntry},
      {WalkKind::kFile, "walk/later.ape", kNone}}},
};

class Walk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(Walk, Entries) {
  const WalkCase& c = GetParam();
  const SystemError error = c.fails == Fails::kExamine || c.fails == Fails::kListPartWay ? kIoError : kDenied;
  FailingFolders folders(c.fails, WalkTree() + "/" + c.failing, error);
  std::vector<std::string> paths;
  for (const char* p : c.paths) paths.push_back(WalkTree() + "/" + p);
  const std::vector<WalkEntry> entries = WalkPaths(paths, folders);
  ASSERT_EQ(entries.size(), c.expected.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(entries[i] == c.expected[i]) << i << ": " << static_cast<int>(entries[i].kind) << " "
                                             << entries[i].path << " (" << SystemErrorText(entries[i].error) << ")";
  }
}

std::string WalkCaseName(const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tree, Walk, ::testing::ValuesIn(kWalkCases), WalkCaseName);

// The number of handles this process holds open.
int OpenHandles() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  for (const dirent* e; (e = readdir(dir)) != nullptr;) n += e->d_name[0] != '.';
  closedir(dir);
  return n - 1;  // the listing's own
}

// An interrupt as the walk examines an entry: it examines nothing after it
// and returns what it found before, without the entry it was examining,
// and leaves no folder's handle open, those its entries keep included. Once caught, an interrupt stays for the process's
// life, so each row runs in a process of its own.
struct InterruptCase {
  const char* name;
  const char* examined;  // the entry examined as the interrupt comes, under the tree's folder
  std::vector<Entry> expected;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

const InterruptCase kInterruptCases[] = {
    // Among the entries of the folder named, in the order they are listed.
    {"WhileTheFirstFolderIsListed", "walk/a.ape", {}},
    // Below it, the entries before the folder stand.
    {"InAFolderBelow",
     "walk/locked/x.ape",
     {{WalkKind::kFile, "walk/a.ape", kNone},
      {WalkKind::kDanglingLink, "walk/gone.ape", kNoEntry},
      {WalkKind::kFile, "walk/later.ape", kNone}}},
};

class WalkInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(WalkInterrupt, StopsAtTheNextEntry) {
  const InterruptCase& c = GetParam();
  const std::string tree = WalkTree();
  EXPECT_EXIT(
      {
        CatchInterrupt();
        FailingFolders folders(Fails::kInterrupt, tree + "/" + c.examined, kNone);
        const int before = OpenHandles();
        const std::vector<WalkEntry> entries = WalkPaths({tree + "/walk"}, folders);
        const int after = OpenHandles();
        bool same = entries.size() == c.expected.size() && folders.examinedAfterInterrupt() == 0 && after == before;
        for (size_t i = 0; same && i < entries.size(); ++i) same = entries[i] == c.expected[i];
        std::fprintf(stderr, "%zu entries, %d examined after the interrupt, %d handles open of %d\n", entries.size(),
                     folders.examinedAfterInterrupt(), after, before);
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::string InterruptCaseName(const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tree, WalkInterrupt, ::testing::ValuesIn(kInterruptCases), InterruptCaseName);

// ---------------------------------------------------------------------------
// A walked file opened as verify's checks open it (OpenWalkedFile), after
// the tree changed between the walk and the open: the row's change runs
// once WalkPaths has returned and before the open, so the moment is the
// test's. Whatever stands in the way now, a link where the walk found a
// folder or the file, another folder or file under its name, opens no file
// but the one the walk found; a path named keeps following its links.

// The tree each row changes, written anew for the row:
//   top/a/b/x.ape (the demo stream), top/later.ape -> a/b/x.ape,
//   outside/b/x.ape (its first 9000 bytes), outside/y.ape (5 bytes).
std::string ChangeTree(const std::string& name) {
  const std::string d = WorkDir() + "/change-" + name;
  std::system(("rm -rf '" + d + "'").c_str());
  const Bytes demo = DemoStream();
  const std::string bytes(demo.begin(), demo.end());
  std::filesystem::create_directories(d + "/top/a/b");
  std::filesystem::create_directories(d + "/outside/b");
  WriteText(d + "/top/a/b/x.ape", bytes);
  WriteText(d + "/outside/b/x.ape", bytes.substr(0, 9000));
  WriteText(d + "/outside/y.ape", "other");
  std::filesystem::create_symlink("a/b/x.ape", d + "/top/later.ape");
  return d;
}

struct ChangeCase {
  const char* name;
  const char* walked;  // the path given to the walk, under the row's tree
  const char* entry;   // the entry opened
  const char* change;  // shell commands run in the row's tree after the walk
  std::optional<RefusalKind> refused;  // nothing: it opens
  uint64_t bytes;                       // what opens: the file's size
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

constexpr uint64_t kDemoBytes = 16990;

const ChangeCase kChangeCases[] = {
    {"Unchanged", "top", "top/a/b/x.ape", "", std::nullopt, kDemoBytes},
    // A link to a file met in a folder is checked as that file.
    {"LinkToAFileUnchanged", "top", "top/later.ape", "", std::nullopt, kDemoBytes},
    {"FolderSwappedForALinkOutside", "top", "top/a/b/x.ape", "mv top/a top/a-gone && ln -s ../outside top/a",
     RefusalKind::kLinkOnTheWay, 0},
    // The very folder walked, but reached through a link.
    {"FolderSwappedForALinkToItself", "top", "top/a/b/x.ape", "mv top/a top/a-moved && ln -s a-moved top/a",
     RefusalKind::kLinkOnTheWay, 0},
    {"FilesFolderSwappedForALink", "top", "top/a/b/x.ape", "mv top/a/b top/a/b-gone && ln -s ../../outside/b top/a/b",
     RefusalKind::kLinkOnTheWay, 0},
    {"FileSwappedForALink", "top", "top/a/b/x.ape",
     "mv top/a/b/x.ape top/a/b/x-gone && ln -s ../../../outside/b/x.ape top/a/b/x.ape", RefusalKind::kLinkOnTheWay,
     0},
    {"FileReplaced", "top", "top/a/b/x.ape", "mv top/a/b/x.ape top/x-gone && cp outside/b/x.ape top/a/b/x.ape",
     RefusalKind::kReplaced, 0},
    {"FolderReplaced", "top", "top/a/b/x.ape", "mv top/a top/a-gone && cp -r top/a-gone top/a", RefusalKind::kReplaced,
     0},
    // The folder walked replaced, the one it held moved into the new one:
    // the file is the same, but not the folder it was found from.
    {"WalkedFolderReplaced", "top", "top/a/b/x.ape", "mv top top-gone && mkdir top && mv top-gone/a top/a",
     RefusalKind::kReplaced, 0},
    {"LinkRetargeted", "top", "top/later.ape", "rm top/later.ape && ln -s ../outside/b/x.ape top/later.ape",
     RefusalKind::kReplaced, 0},
    {"FileGone", "top", "top/a/b/x.ape", "rm top/a/b/x.ape", RefusalKind::kNotFound, 0},
    // Named, a path is opened by its path, its links followed.
    {"NamedPathThroughALink", "top/a/b/x.ape", "top/a/b/x.ape", "mv top/a top/a-gone && ln -s ../outside top/a",
     std::nullopt, 9000},
};

class WalkedFileOpen : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(WalkedFileOpen, AfterAChange) {
  const ChangeCase& c = GetParam();
  const std::string dir = ChangeTree(c.name);
  const std::vector<WalkEntry> entries = WalkPaths({dir + "/" + c.walked});
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const WalkEntry& e) { return e.path == dir + "/" + c.entry; });
  ASSERT_NE(it, entries.end());
  ASSERT_EQ(it->kind, WalkKind::kFile);
  if (*c.change != '\0') ASSERT_EQ(std::system(("cd '" + dir + "' && " + c.change).c_str()), 0);
  OpenRefusal refusal;
  const std::unique_ptr<FileStream> file = OpenWalkedFile(*it, &refusal);
  if (!c.refused) {
    ASSERT_NE(file, nullptr) << static_cast<int>(refusal.kind) << " " << SystemErrorText(refusal.error);
    EXPECT_EQ(file->size(), c.bytes);
    return;
  }
  EXPECT_EQ(file, nullptr) << "opened " << file->size() << " bytes";
  EXPECT_EQ(static_cast<int>(refusal.kind), static_cast<int>(*c.refused)) << SystemErrorText(refusal.error);
}

std::string ChangeCaseName(const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tree, WalkedFileOpen, ::testing::ValuesIn(kChangeCases), ChangeCaseName);

// The entries keep the folders their files are in, but no handle of them:
// a walk leaves open what it found open, and the opens after it too.
TEST(WalkHandles, NoneLeftOpen) {
  const int before = OpenHandles();
  const std::vector<WalkEntry> entries = WalkPaths({WalkTree() + "/walk"});
  EXPECT_EQ(OpenHandles(), before);
  for (const WalkEntry& e : entries) {
    OpenRefusal refusal;
    if (e.kind == WalkKind::kFile) EXPECT_NE(OpenWalkedFile(e, &refusal), nullptr) << e.path;
  }
  EXPECT_EQ(OpenHandles(), before);
}

// A folder replaced while the walk is below it, deeper than the handles it
// holds: the walk comes back up to a folder whose handle it released, and
// the folder that now has its name is another (the old one moved away, and
// the folder the walk was in moved out of it, so that its ".." leads
// elsewhere). The walk does not list the folder that stands there now,
// nor the one its ".." leads to: the entry it had yet to walk is a line,
// its folder no longer there. |depth| is the replaced folder's, below the
// folder named: one below the held folders or several, which a reopen
// crosses in one call where the system can.
struct ReplacedCase {
  const char* name;
  int depth;
};

void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }

const ReplacedCase kReplacedCases[] = {
    {"OneBelowTheHeldFolders", 8},
    {"ThreeBelowTheHeldFolders", 10},
};

class WalkReplaced : public ::testing::TestWithParam<ReplacedCase> {};

TEST_P(WalkReplaced, TheReplacementIsNotWalked) {
  const ReplacedCase& c = GetParam();
  const std::string root = WorkDir() + "/replaced-" + c.name;
  std::system(("rm -rf '" + root + "'").c_str());
  std::string above = root;  // the replaced folder's parent
  for (int i = 1; i < c.depth; ++i) above += "/l" + std::to_string(i);
  const std::string folder = above + "/p";
  std::filesystem::create_directories(folder + "/a");
  std::filesystem::create_directories(folder + "/z");
  const Bytes demo = DemoStream();
  const std::string bytes(demo.begin(), demo.end());
  WriteText(folder + "/a/x.ape", bytes);
  WriteText(folder + "/z/z.ape", bytes);
  FailingFolders folders(Fails::kNothing, "", kNone);
  folders.ChangeAt(folder + "/a/x.ape", above,
                   "mkdir -p elsewhere/z && mv p/a elsewhere/a && cp p/z/z.ape elsewhere/z/e.ape && "
                   "mv p p-gone && mkdir -p p/z && cp p-gone/z/z.ape p/z/other.ape");
  const std::vector<WalkEntry> entries = WalkPaths({root}, folders);
  ASSERT_TRUE(folders.changed());
  const auto line = [&](WalkKind kind, const std::string& path, SystemError error) {
    return std::to_string(static_cast<int>(kind)) + " " + path.substr(root.size()) + " (" + SystemErrorText(error) +
           ")\n";
  };
  std::string seen;
  for (const WalkEntry& e : entries) seen += line(e.kind, e.path, e.error);
  EXPECT_EQ(seen, line(WalkKind::kFile, folder + "/a/x.ape", kNone) +
                      line(WalkKind::kCannotList, folder + "/z", kNoEntry));
  std::system(("rm -rf '" + root + "'").c_str());
}

std::string ReplacedCaseName(const ::testing::TestParamInfo<ReplacedCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tree, WalkReplaced, ::testing::ValuesIn(kReplacedCases), ReplacedCaseName);

// The system's folders, each listed in an order of its own (the names
// reversed, then the first put last), as a file system that keeps no order
// lists them; each listing is written into a log the test shares.
class ScrambledFolders : public FolderSystem {
 public:
  explicit ScrambledFolders(std::vector<std::string>* log) : log_(log) {}
  bool Examine(const std::string& path, bool followLink, NodeFacts* facts, SystemError* why) override {
    return PlatformFolders().Examine(path, followLink, facts, why);
  }
  std::shared_ptr<OpenFolder> Open(const std::string& path, SystemError* why) override {
    std::shared_ptr<OpenFolder> real = PlatformFolders().Open(path, why);
    return real ? std::make_shared<Folder>(log_, std::move(real), path) : nullptr;
  }

 private:
  class Folder : public ForwardingFolder {
   public:
    Folder(std::vector<std::string>* log, std::shared_ptr<OpenFolder> real, std::string path)
        : ForwardingFolder(std::move(real), std::move(path)), log_(log) {}
    bool List(std::vector<std::string>* names, SystemError* why) override {
      if (!real_->List(names, why)) return false;
      std::sort(names->begin(), names->end(), std::greater<std::string>());
      std::rotate(names->begin(), names->begin() + (names->empty() ? 0 : 1), names->end());
      log_->push_back("list " + path_);
      return true;
    }

   private:
    std::shared_ptr<OpenFolder> Wrap(std::shared_ptr<OpenFolder> real, std::string path) const override {
      return std::make_shared<Folder>(log_, std::move(real), std::move(path));
    }
    std::vector<std::string>* log_;
  };
  std::vector<std::string>* log_;
};

// The walk streams: each entry goes out as soon as it is reached, in byte
// order of the names whatever order the folders are listed in (capitals
// before small letters), and a folder is listed only once the walk reaches
// it, after every entry before it has gone out.
TEST(StreamedWalk, SortedAsItGoesWhateverTheListingsOrder) {
  const std::string d = WorkDir() + "/streamed/s";
  for (const char* folder : {"a", "c/d", "empty"}) std::filesystem::create_directories(d + "/" + folder);
  for (const char* file : {"b.ape", "B.ape", "aa.ape", "a/z.ape", "a/c.ape", "c/d/e.ape", "c/notes.txt"}) {
    WriteText(d + "/" + file, "x");
  }
  std::vector<std::string> log;
  ScrambledFolders folders(&log);
  CollectionWalk walk({d}, folders);
  for (WalkEntry e; walk.Next(&e);) log.push_back("entry " + e.path.substr(d.size()));
  for (std::string& line : log) {
    const size_t at = line.find(d);
    if (at != std::string::npos) line.replace(at, d.size(), "");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"list ", "entry /B.ape", "list /a", "entry /a/c.ape", "entry /a/z.ape",
                                           "entry /aa.ape", "entry /b.ape", "list /c", "list /c/d", "entry /c/d/e.ape",
                                           "list /empty"}));
}

// The sizes the progress line counts: a file's own, a link's target's.
TEST(WalkSizes, FileAndLinkToFile) {
  const std::vector<WalkEntry> entries = WalkPaths({WalkTree() + "/walk/a.ape", WalkTree() + "/walk"});
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].bytes, DemoStream().size());
  EXPECT_EQ(entries[3].path, WalkTree() + "/walk/later.ape");
  EXPECT_EQ(entries[3].bytes, DemoStream().size());
}

// A tree deeper than PATH_MAX, made folder by folder relative to open
// handles: its two files are walked and checked, each by a path of more
// than 4096 bytes, as the tool names them. Deep enough too that the walk
// releases the handles of the folders above and opens them again for the
// second branch.
TEST(WalkDepth, PastPathMax) {
  const std::string root = WorkDir() + "/deep";
  std::system(("rm -rf '" + root + "'").c_str());
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const std::string name(90, 'd');
  constexpr int kLevels = 60;  // 60 x 91 bytes: past 4096, and past the handles the walk holds
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  std::string relative;
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(mkdirat(at, name.c_str(), 0755), 0);
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    ASSERT_GE(next, 0);
    at = next;
    relative += "/" + name;
  }
  const Bytes demo = DemoStream();
  for (const char* branch : {"a", "b"}) {
    ASSERT_EQ(mkdirat(at, branch, 0755), 0);
    const int folder = openat(at, branch, O_RDONLY | O_DIRECTORY);
    const int file = openat(folder, "deep.ape", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, demo.data(), demo.size()), static_cast<ssize_t>(demo.size()));
    close(file);
    close(folder);
  }
  close(at);

  const std::vector<WalkEntry> entries = WalkPaths({root});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].kind, WalkKind::kFile);
  EXPECT_EQ(entries[0].path, root + relative + "/a/deep.ape");
  EXPECT_EQ(entries[1].path, root + relative + "/b/deep.ape");
  EXPECT_GT(entries[1].path.size(), 4096u);
  EXPECT_EQ(entries[1].bytes, demo.size());

  // The tool, from the tree's folder: a file named by its long path opens
  // and is read, and so do the walk's files, each by its long path (the one
  // named again is opened, and found to be that file).
  const ToolRun run = RunTool(root, "verify -j 2 ." + relative + "/b/deep.ape .");
  std::system(("rm -rf '" + root + "'").c_str());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // The long part of each name, shortened for the comparison.
  std::string out = MaskTimes(run.out);
  for (size_t i; (i = out.find(relative)) != std::string::npos;) out.replace(i, relative.size(), "/DEEP");
  EXPECT_EQ(out,
            "./DEEP/b/deep.ape: ok (MD5 matches, 10 frames, 15.1 s)\n"
            "./DEEP/a/deep.ape: ok (MD5 matches, 10 frames, 15.1 s)\n"
            "./DEEP/b/deep.ape: the same file as ./DEEP/b/deep.ape (checked above)\n"
            "verify: 2 files checked: 2 ok, 0 damaged, 0 without MD5, 0 not taken, 0 unreadable; "
            "1 name of a file already checked; 0.0 MB in T s (R MB/s)\n");
}

}  // namespace
