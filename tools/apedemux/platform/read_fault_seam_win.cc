// The read fault of the builds that test the tool, linked only into the
// Windows tool there (never into a release): read_fault_seam_posix.cc's, with
// the file known by its volume and file index, as Windows numbers a file
// however it is named or opened. FILE is a path from the working folder.
#include <windows.h>

#include <io.h>

#include <cstdlib>
#include <string>

#include "tools/apedemux/platform/read_fault_seam.h"
#include "tools/apedemux/platform/wide_text.h"

namespace {

struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity& o) const {
    return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow;
  }
};

bool IdentityOf(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return false;
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

FileIdentity faultedFile;
InjectedReadFault fault;

std::optional<InjectedReadFault> FaultOf(int descriptor) {
  FileIdentity identity;
  if (!IdentityOf(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), &identity) || !(identity == faultedFile)) {
    return std::nullopt;
  }
  return fault;
}

bool Install() {
  const char* value = std::getenv("APEDEMUX_TEST_READ_FAULT");
  if (value == nullptr || *value == '\0') return false;
  std::string file;
  const std::optional<InjectedReadFault> parsed = ParseReadFault(value, &file);
  if (!parsed) RefuseReadFault(value, "needs FILE:OFFSET:ERRNO");
  const HANDLE handle = CreateFileW(WideFromUtf8(file).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool known = IdentityOf(handle, &faultedFile);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!known) RefuseReadFault(value, "names no file");
  fault = *parsed;
  InstallReadFaults(&FaultOf);
  return true;
}

[[maybe_unused]] const bool installed = Install();

}  // namespace
