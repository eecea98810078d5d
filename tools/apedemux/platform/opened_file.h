// What OpenRegularFile (readable_file_*.cc) and the walk's OpenFolder::OpenFile
// (folders_*.cc) share: a file just opened, kept only when it is a regular
// file and the one expected. For this layer alone; the platform layer uses
// only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_OPENED_FILE_H
#define TOOLS_APEDEMUX_PLATFORM_OPENED_FILE_H

#include <memory>

#include "tools/apedemux/platform/folders.h"
#include "tools/apedemux/platform/readable_file.h"

namespace opened_file {

// The file open as |fd| (a descriptor of the C runtime's on Windows), which
// is then its own, when it is the file |seen| names (when known) and a
// regular file; else null with |refusal| (kReplaced for another file, then
// as OpenRegularFile refuses), and |fd| closed.
std::unique_ptr<ReadableFile> Adopt(int fd, const NodeIdentity& seen, OpenRefusal* refusal);

// For the POSIX sources: why a name the system would not open (with errno
// |error|) gives no file, |mode| being what a look at the name found, when
// |looked|: a socket refuses to be opened (ENXIO), and is named instead.
OpenRefusal UnopenedRefusal(int error, bool looked, unsigned mode);

}  // namespace opened_file

#endif  // TOOLS_APEDEMUX_PLATFORM_OPENED_FILE_H
