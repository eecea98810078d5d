/*
 * Builds the refusals an open can end in, each pairing a kind with an error: the folder and
 * not-seekable ones set their own errno, the others carry the caller's error.
 */
#include "tools/apedemux/platform/readable_file.h"

#include <cerrno>

OpenRefusal SystemRefusal(const SystemError& error) {
  OpenRefusal r;
  // Only an error equal to ENOENT's becomes kNotFound; any other keeps its reason under
  // kSystemError.
  r.kind = error == ErrnoError(ENOENT) ? RefusalKind::kNotFound : RefusalKind::kSystemError;
  r.error = error;
  return r;
}

OpenRefusal FolderRefusal() {
  OpenRefusal r;
  r.kind = RefusalKind::kFolder;
  r.error = ErrnoError(EISDIR);
  return r;
}

OpenRefusal NotSeekableRefusal(SpecialFile special) {
  OpenRefusal r;
  r.kind = RefusalKind::kNotSeekable;
  r.special = special;
  r.error = ErrnoError(ESPIPE);
  return r;
}

OpenRefusal ChangedRefusal(RefusalKind kind, const SystemError& error) {
  OpenRefusal r;
  r.kind = kind;
  r.error = error;
  return r;
}
