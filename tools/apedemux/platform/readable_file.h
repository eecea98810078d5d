// A file open for reading by offset, and the open that refuses whatever is
// no regular file, saying what it is and the system's error, never in words.
// The platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_READABLE_FILE_H
#define TOOLS_APEDEMUX_PLATFORM_READABLE_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/apedemux/platform/node_identity.h"
#include "tools/apedemux/platform/system_error.h"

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
  // Its modification time as it was opened, in nanoseconds since the epoch
  // (UTC); nothing where the file does not tell it.
  virtual std::optional<int64_t> modifiedNs() const { return std::nullopt; }
  // Which file it is, as the open file tells it (fstat's device and inode;
  // on Windows the volume's serial number and the file's index): another
  // name of it, opened, tells the same. Unknown where the file does not say.
  virtual NodeIdentity identity() const { return {}; }

  // Up to |n| bytes from byte |offset| (before the end of the file as it was
  // opened), read where the system keeps them: its own pages mapped into
  // memory, no copy made. The bytes, |*mapped| of them (fewer only at the end
  // of the file or before a failing byte), stay until SettleMapped; null
  // where the file maps none (the system's on Windows, a test's, a window
  // the system refuses): then ReadAt.
  virtual const uint8_t* MapAt(uint64_t offset, size_t n, size_t* mapped) {
    (void)offset;
    (void)n;
    *mapped = 0;
    return nullptr;
  }
  // Once the bytes of the last MapAt are used, and before the next: how many
  // of them were the file's, as ReadAt would have said, and the window
  // released. Bytes lost while mapped (the file cut shorter, the disk failing
  // under a page) read as zeros, and the count stops before them: at the
  // file's new end (|*error| 0), else at the lost page with EIO. Whoever
  // read the bytes drops what it made of those past the count.
  virtual size_t SettleMapped(int* error) {
    *error = 0;
    return 0;
  }
};

// What a name is that no file is read from by offset.
enum class SpecialFile : uint8_t {
  kStandardInput,    // "-", which the tool takes for standard input (FileStream::Open)
  kPipe,             // a pipe or FIFO
  kSocket,
  kCharacterDevice,  // a terminal, /dev/null, NUL, ...
  kBlockDevice,
  kOther,            // any other kind of file the system has
};

// Why an open gave no file.
enum class RefusalKind : uint8_t {
  kNotFound,     // nothing has the name: |error| is ENOENT
  kFolder,       // a folder has it: EISDIR
  kNotSeekable,  // |special| has it: ESPIPE
  kSystemError,  // any other failure: |error|, the system's
  // Opened as the walk found it (OpenFolder::OpenFile), the name is no
  // longer what the walk found: a symbolic link stands where it found a
  // folder or the file (kLinkOnTheWay), or the name leads to another folder
  // or file (kReplaced); |error| is the system's where it gave one.
  kLinkOnTheWay,
  kReplaced,
};

struct OpenRefusal {
  RefusalKind kind = RefusalKind::kSystemError;
  SpecialFile special = SpecialFile::kOther;  // kNotSeekable
  SystemError error;
};

// The refusal for a failure of the system's: kNotFound for ENOENT, else
// kSystemError.
OpenRefusal SystemRefusal(const SystemError& error);
// The refusal of a folder (kFolder), or of |special| (kNotSeekable), with
// their errno values.
OpenRefusal FolderRefusal();
OpenRefusal NotSeekableRefusal(SpecialFile special);
// The refusal of a name that is no longer what the walk found (kLinkOnTheWay
// or kReplaced), with the system's |error| where it gave one.
OpenRefusal ChangedRefusal(RefusalKind kind, const SystemError& error = SystemError{});

// The regular file at |path| (of any length and name: in its extended-length
// form on Windows), or null with |refusal| saying why: the name is not
// there, names a folder, names no file one can read by offset (and what it
// names: a pipe or FIFO, a socket, a device, ...), or the system failed
// otherwise. A FIFO or a device is refused at once, never waited on: on
// Linux the file is opened without blocking, and its reads ignore that as
// every regular file's do.
std::unique_ptr<ReadableFile> OpenRegularFile(const std::string& path, OpenRefusal* refusal);

#endif  // TOOLS_APEDEMUX_PLATFORM_READABLE_FILE_H
