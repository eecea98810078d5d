#include "tools/apedemux/platform/file_lock.h"

#include <windows.h>

#include "tools/apedemux/platform/paths.h"

namespace {

class HandleLock : public FileLock {
 public:
  explicit HandleLock(HANDLE handle) : handle_(handle) {}
  ~HandleLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<FileLock> TryLockFile(const std::string& path, bool* held, SystemError* error) {
  *held = false;
  // No sharing: a second open of the file fails while this handle lives, and
  // the system closes it with the process.
  const HANDLE handle = CreateFileW(OpenablePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *held = code == ERROR_SHARING_VIOLATION;
    *error = SystemError{0, static_cast<uint32_t>(code)};
    return nullptr;
  }
  return std::make_unique<HandleLock>(handle);
}
