#include "tools/apedemux/platform/held_lock.h"

#include <windows.h>

namespace {

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

HeldLock::~HeldLock() {
  if (handle_ != -1) CloseHandle(Handle(handle_));
}

// No sharing: any other open of the file fails while this one holds it.
// FILE_FLAG_OPEN_REPARSE_POINT: a link there is opened itself, never followed.
LockTaking HeldLock::Take(const std::filesystem::path& path) {
  LockTaking taking;
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
  const DWORD error = GetLastError();
  if (h == INVALID_HANDLE_VALUE) {
    taking.held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
    if (!taking.held) taking.error = SystemError{0, static_cast<uint32_t>(error)};
    return taking;
  }
  taking.created = error != ERROR_ALREADY_EXISTS;
  taking.taken = true;
  path_ = path;
  handle_ = reinterpret_cast<intptr_t>(h);
  return taking;
}

bool HeldLock::Write(const std::string& text, SystemError* error) {
  const HANDLE h = Handle(handle_);
  DWORD written = 0;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !SetEndOfFile(h) ||
      !WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size()) {
    *error = SystemError{0, static_cast<uint32_t>(GetLastError())};
    return false;
  }
  return true;
}

// The file goes with the handle that holds it.
void HeldLock::RemoveAndRelease() {
  if (handle_ == -1) return;
  CloseHandle(Handle(handle_));
  handle_ = -1;
}
