// The little the tool needs of its platform. Everything that differs on
// Windows lives behind these functions; the rest of the tool is the same
// code on every platform.
#ifndef TOOLS_APEDEMUX_PLATFORM_PLATFORM_H
#define TOOLS_APEDEMUX_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Every path inside the tool is UTF-8 text. These two are the only crossings
// between that text and the platform's own paths (wide on Windows), so that
// any file name opens and prints as it was typed.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// The path as the system opens it: on Windows its extended-length form
// ("\\?\C:\...", "\\?\UNC\server\share\..." for a share), made absolute,
// so that a path past 260 characters opens; elsewhere the path as it is.
std::filesystem::path OpenablePath(const std::string& utf8);

// A file open for reading by offset: no read moves a position, so the
// callers keep their own. The system's (OpenRegularFile), or a test's that
// fails at a chosen byte.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Its bytes, as it was opened.
  virtual uint64_t size() const = 0;
  // Up to |n| bytes from byte |offset| into |out|; how many came. Fewer come
  // only at the end of the file or when a read fails, which sets |*error| to
  // its reason (an errno value); |*error| is 0 otherwise.
  virtual size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) = 0;
};

// The regular file at |path| (of any length and name: in its extended-length
// form on Windows), or null with |error| saying why: the system's reason ("No
// such file or directory"), "is a directory", or "needs a seekable file, not
// a pipe or FIFO" (a socket, a character device, ...). A FIFO or a device is
// refused at once, never waited on: on Linux the file is opened without
// blocking, and its reads ignore that as every regular file's do.
std::unique_ptr<ReadableFile> OpenRegularFile(const std::string& path, std::string* error);

// |name| inside the folder |folder|, as the tool shows it: "tree/albums"
// ("tree\albums" on Windows); "tree/" + "albums" is "tree/albums".
std::string JoinedPath(const std::string& folder, const std::string& name);

// What a path or a folder entry is. A link is itself, unless followed.
enum class NodeType { kFile, kFolder, kLink, kOther };
struct NodeFacts {
  NodeType type = NodeType::kOther;
  uint64_t bytes = 0;  // a file's size
};

// A folder open for the walk. On Linux it holds an open handle and reaches
// every entry relative to it (openat, fstatat), so that depth is no limit;
// on Windows it holds the folder's extended-length path. Each call that
// fails gives the system's reason in |why| ("Permission denied").
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The names of its entries, without "." and "..", in no order.
  virtual bool List(std::vector<std::string>* names, std::string* why) = 0;
  // Whether its entries can be reached: a folder that can be listed cannot
  // always be entered (read right without search right).
  virtual bool Enter(std::string* why) = 0;
  // The entry |name| itself or, with |followLink|, what a link leads to.
  virtual bool Examine(const std::string& name, bool followLink, NodeFacts* facts, std::string* why) = 0;
  // The folder |name| in it (a link is not followed); null with |why|.
  virtual std::unique_ptr<OpenFolder> OpenChild(const std::string& name, std::string* why) = 0;
  // Frees what the folder holds open (its handle) until its next use: the
  // walk calls it before it goes deep, so that the handles open at once do
  // not grow with the depth. The next use opens it again, as it was.
  virtual void Release() {}
};

// How the walk reaches paths and folders: the system's (PlatformFolders),
// or a test's that makes chosen calls fail.
class FolderSystem {
 public:
  virtual ~FolderSystem() = default;
  // The path named, itself or, with |followLink|, what a link leads to.
  virtual bool Examine(const std::string& path, bool followLink, NodeFacts* facts, std::string* why) = 0;
  // The folder at |path| (a link is followed); null with |why|.
  virtual std::unique_ptr<OpenFolder> Open(const std::string& path, std::string* why) = 0;
};
FolderSystem& PlatformFolders();

// The command line as UTF-8 words, the program's name first. On Windows the
// words are read wide from the system (the narrow |argv| is in the ANSI code
// page, which loses most names) and read as Windows users type them:
// - "/?" is "--help";
// - a word whose only '"' is its last character ends in '\' instead: the
//   system reads a quoted folder with its trailing backslash,
//   "D:\Music\Album\", as D:\Music\Album" (the backslash escaping the
//   closing quote), and no Windows file name holds a '"';
// - a word holding '*' or '?' is expanded as Windows tools do: the names it
//   matches in its folder, sorted, or the word itself when nothing matches.
// Elsewhere the shell has done all that, and |argv| is taken as it is.
std::vector<std::string> CommandLineUtf8(int argc, char** argv);

// Whether a backslash can be part of a file name: it can on Linux, and on
// Windows it parts the folders of a path.
bool BackslashMayBeInName();

// Whether standard error is a terminal (progress lines go there only then).
bool StandardErrorIsTerminal();
// Standard output and error write bytes as they are: the C runtime adds no
// "\r" of its own (the tool writes the line ends it means).
void SetBinaryStandardOutput();
// Whether the tool's text (not its JSON) ends its lines with "\r\n" where it
// goes to a file or a pipe: on Windows, as its programs write text (a console
// shows either); elsewhere "\n".
bool TextLinesEndInCrlf();

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// From the first call on, an interrupt (Ctrl-C, SIGINT), SIGTERM and SIGHUP
// no longer end the process: the first that comes makes Interrupted() true,
// and the command ends its work, says what it did (a closed JSON document,
// no temporary file left); InterruptSignal() says which came. A signal that
// was ignored when the tool started (`nohup`, a shell's `trap '' INT`) stays
// ignored. On Windows the C runtime gives Ctrl-C as SIGINT and Ctrl-Break as
// SIGBREAK, both caught; closing the console window is not a signal there,
// and ends the tool as it ends any console program.
void CatchInterrupt();
bool Interrupted();
// The number of the first of those signals that came, 0 before any.
int InterruptSignal();

// SIGPIPE never ends the tool: a write to a pipe whose reader has gone fails
// (IsClosedPipe), every command ends its work as after any failed write, and
// the tool ends as a closed pipe ends a filter, quietly. Called once, first.
void IgnoreClosedPipeSignal();

// Where standard output (1) or standard error (2) is a Windows console,
// writes |utf8| through the console's wide output, so that every name shows
// as it is, and returns true. Returns false where it is no console (a file,
// a pipe, or any stream elsewhere): the caller writes the UTF-8 bytes.
bool WriteToConsole(int stream, const std::string& utf8);

// Whether a write to standard output that failed with |error| (an errno
// value) failed because its reader has gone, as when `| more` or `| head`
// stops reading: the tool then ends quietly, as a program killed by SIGPIPE.
bool IsClosedPipe(int error);

// How a file operation below went: done, or not, with the system's reason
// ("No space left on device") and whether the reason is that a file of
// that name is already there.
struct FileOutcome {
  bool done = false;
  bool nameTaken = false;
  std::string reason;
};

// Creates |path|, which must not exist (O_EXCL, CREATE_NEW: never a file
// that another program made), and writes |size| bytes of |data| into it.
// A file it created but could not write whole is removed again.
FileOutcome WriteNewFile(const std::filesystem::path& path, const uint8_t* data, size_t size);
// Renames |from| to |to| unless |to| is there, which is then left as it is
// (renameat2 with RENAME_NOREPLACE, or link and unlink where the file system
// refuses it; MoveFileExW without MOVEFILE_REPLACE_EXISTING).
FileOutcome MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// This process's id, for names no other run shares.
unsigned long ProcessId();

#endif  // TOOLS_APEDEMUX_PLATFORM_PLATFORM_H
