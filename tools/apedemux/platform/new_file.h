// New files beside a user's own: one created only where no file has its
// name, and a rename that never replaces a file. The platform layer uses
// only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_NEW_FILE_H
#define TOOLS_APEDEMUX_PLATFORM_NEW_FILE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "tools/apedemux/platform/system_error.h"

// How a file operation below went: done, or not, with the system's error
// and whether the error is that a file of that name is already there.
struct FileOutcome {
  bool done = false;
  bool nameTaken = false;
  // WriteNamedWhenWhole: the system makes no unnamed file in that folder,
  // and nothing was made.
  bool unnamedRefused = false;
  // WriteNamedWhenWhole: the bytes were written whole, and giving them the
  // name failed.
  bool written = false;
  SystemError error;  // when not done
};

// Creates |path|, which must not exist (O_EXCL, CREATE_NEW: never a file
// that another program made), and writes |size| bytes of |data| into it.
// A file it created but could not write whole is removed again.
FileOutcome WriteNewFile(const std::filesystem::path& path, const uint8_t* data, size_t size);
// Writes |size| bytes of |data| as the new file |path| that has no name
// until it is whole: an unnamed file in |path|'s folder (O_TMPFILE), given
// its name once written (linkat, which never replaces a file: |nameTaken|
// when one has the name). A run that ends any way, killed included, leaves
// nothing. Where the folder's file system makes no unnamed file (on Windows,
// and on Linux where O_TMPFILE is refused) nothing is done, and
// |unnamedRefused| says so.
FileOutcome WriteNamedWhenWhole(const std::filesystem::path& path, const uint8_t* data, size_t size);
// Renames |from| to |to| unless |to| is there, which is then left as it is
// (renameat2 with RENAME_NOREPLACE, or link and unlink where the file system
// refuses it; MoveFileExW without MOVEFILE_REPLACE_EXISTING).
FileOutcome MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

#endif  // TOOLS_APEDEMUX_PLATFORM_NEW_FILE_H
