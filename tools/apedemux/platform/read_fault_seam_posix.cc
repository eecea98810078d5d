// The read fault of the builds that test the tool, linked only into the
// native tool there (never into a release). When the environment variable
// APEDEMUX_TEST_READ_FAULT holds FILE:OFFSET:ERRNO at start, every read of
// FILE (a path from the working folder, which may hold ':' itself) that
// reaches byte OFFSET fails there with ERRNO (5 is EIO), however the tool
// names or opens it: the file is known by its device and inode. A value
// that does not parse, or names no file, stops the tool before main
// (RefuseReadFault). Unset, no read fails but the system's.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tools/apedemux/platform/read_fault_seam.h"

namespace {

struct FaultedFile {
  dev_t device = 0;
  ino_t inode = 0;
  InjectedReadFault fault;
};

FaultedFile faulted;

std::optional<InjectedReadFault> FaultOf(int descriptor) {
  struct stat st {};
  if (fstat(descriptor, &st) != 0 || st.st_dev != faulted.device || st.st_ino != faulted.inode) return std::nullopt;
  return faulted.fault;
}

bool Install() {
  const char* value = std::getenv("APEDEMUX_TEST_READ_FAULT");
  if (value == nullptr || *value == '\0') return false;
  std::string file;
  const std::optional<InjectedReadFault> fault = ParseReadFault(value, &file);
  if (!fault) RefuseReadFault(value, "needs FILE:OFFSET:ERRNO");
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) RefuseReadFault(value, "names no file");
  faulted = {st.st_dev, st.st_ino, *fault};
  InstallReadFaults(&FaultOf);
  return true;
}

[[maybe_unused]] const bool installed = Install();

}  // namespace
