// What WriteNewFile and WriteAll (new_file.cc) share with each system's source
// (new_file_posix.cc, new_file_win.cc): the descriptor calls, which differ
// only in name, and the outcome of a call that failed with errno. For this
// layer alone; the platform layer uses only the standard library and the
// system.
#ifndef TOOLS_APEDEMUX_PLATFORM_NEW_FILE_CALLS_H
#define TOOLS_APEDEMUX_PLATFORM_NEW_FILE_CALLS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "tools/apedemux/platform/new_file.h"

namespace new_file_calls {

// A descriptor for writing the new file |path|, created here (never one
// that is there already); -1 with errno set.
int OpenNew(const std::filesystem::path& path);
// write(2) of at most |size| bytes; how many were written, or -1 with errno.
long Write(int fd, const uint8_t* data, size_t size);
// close(2); 0, or -1 with errno.
int Close(int fd);

}  // namespace new_file_calls

// Writes all |size| bytes of |data| to |fd|; 0, or the errno value of the
// write that failed.
int WriteAll(int fd, const uint8_t* data, size_t size);

// The outcome of a call that failed with the errno value |error|.
FileOutcome FailedWithErrno(int error);

#endif  // TOOLS_APEDEMUX_PLATFORM_NEW_FILE_CALLS_H
