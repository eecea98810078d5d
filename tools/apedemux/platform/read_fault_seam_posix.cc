// The read fault of the builds that test the tool, linked only into the
// native tool there (never into a release). When the environment variable
// APEDEMUX_TEST_READ_FAULT holds FILE:OFFSET:ERRNO at start, every read of
// FILE (a path from the working folder, which may hold ':' itself) that
// reaches byte OFFSET fails there with ERRNO (5 is EIO), however the tool
// names or opens it: the file is known by its device and inode. A value
// that does not parse, or names no file, stops the tool before main with
// exit code 125, so that a test that mistypes it never passes unfaulted.
// Unset, no read fails but the system's.
#include <sys/stat.h>

#include <cstdio>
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

// The whole of |text| as a decimal number.
bool Parse(const std::string& text, unsigned long long* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

[[noreturn]] void Refuse(const char* value, const char* why) {
  std::fprintf(stderr, "APEDEMUX_TEST_READ_FAULT=%s: %s\n", value, why);
  std::_Exit(125);
}

bool Install() {
  const char* value = std::getenv("APEDEMUX_TEST_READ_FAULT");
  if (value == nullptr || *value == '\0') return false;
  const std::string text(value);
  const size_t second = text.rfind(':');
  const size_t first = second == std::string::npos || second == 0 ? std::string::npos : text.rfind(':', second - 1);
  unsigned long long at = 0;
  unsigned long long error = 0;
  if (first == std::string::npos || first == 0 || !Parse(text.substr(first + 1, second - first - 1), &at) ||
      !Parse(text.substr(second + 1), &error) || error == 0 || error > 4095) {
    Refuse(value, "needs FILE:OFFSET:ERRNO");
  }
  struct stat st {};
  if (stat(text.substr(0, first).c_str(), &st) != 0) Refuse(value, "names no file");
  faulted = {st.st_dev, st.st_ino, {at, static_cast<int>(error)}};
  InstallReadFaults(&FaultOf);
  return true;
}

[[maybe_unused]] const bool installed = Install();

}  // namespace
