// A file the tool keeps for itself and replaces whole: written under a new
// name beside it, synced, renamed over the old one and the folder synced, so
// that a crash, a power cut or SIGKILL at any moment leaves the old file or
// the new one whole, never a part. Also the file's modification time. The
// platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_DURABLE_FILE_H
#define TOOLS_APEDEMUX_PLATFORM_DURABLE_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/apedemux/platform/system_error.h"

// The moments of a replacement that a test may stop the process at.
enum class DurableStep {
  kWritten,   // the new file is whole and synced under its new name; the old one stands
  kRenamed,   // the new file has the name, the folder synced
};

// Where bytes go in pieces, in order: false when they could not be taken.
using ByteSink = std::function<bool(const char* bytes, size_t n)>;

// Writes to |path| + ".new" (replacing a file of that name, which only an
// earlier replacement of |path| that was stopped leaves) the bytes that
// |produce| gives the sink it is handed, syncs it, renames it over |path|
// (which may not exist) and syncs the folder. |produce| returns false when
// a sink call did; no more than the piece the sink is given is held.
// |atStep|, when given, is called at each step. False with |*error| when a
// call failed; |path| then still holds what it held.
bool ReplaceDurably(const std::string& path, const std::function<bool(const ByteSink&)>& produce,
                    SystemError* error, const std::function<void(DurableStep)>& atStep = nullptr);
// The same with |bytes| whole.
bool ReplaceDurably(const std::string& path, const std::string& bytes, SystemError* error,
                    const std::function<void(DurableStep)>& atStep = nullptr);

// The file at |path| from its start, in pieces of at most 64 KiB given to
// |piece| in order, until it returns false or the file ends: false with
// |*error| when the file cannot be opened (ENOENT when it is not there) or
// a read failed.
bool ReadFileInPieces(const std::string& path, const ByteSink& piece, SystemError* error);

// The whole of the file at |path|: false with |*error| (ENOENT when it is
// not there).
bool ReadWholeFile(const std::string& path, std::string* bytes, SystemError* error);

// The modification time of the file at |path|, in nanoseconds since the
// epoch (UTC); nothing when it cannot be read.
std::optional<int64_t> ModifiedNanoseconds(const std::string& path);

// Stops this process as SIGSTOP does, for a test to kill it there (Linux;
// nothing on Windows).
void StopThisProcess();

#endif  // TOOLS_APEDEMUX_PLATFORM_DURABLE_FILE_H
