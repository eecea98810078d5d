/*
 * Turns a Windows error code into an errno value where the switch has one, and keeps the raw code
 * otherwise, so that a SystemError made here never has both fields set. The text then comes from
 * strerror or from the system's message table, depending on which field is set.
 */
#include "tools/apedemux/platform/system_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "tools/apedemux/platform/wide_text.h"
#include "tools/apedemux/platform/windows_error.h"

int ErrnoOfWindowsCode(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      // 0 means that no errno value fits: WindowsError then keeps the code itself, and a failed
      // file read reports EIO.
      return 0;
  }
}

SystemError WindowsError(unsigned long code) {
  if (const int errnoValue = ErrnoOfWindowsCode(code)) return ErrnoError(errnoValue);
  return SystemError{0, static_cast<uint32_t>(code)};
}

std::string SystemErrorText(const SystemError& error) {
  if (error.errnoValue != 0) return std::strerror(error.errnoValue);
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, hence the
  // LocalFree below. Inserts such as %1 stay as written, since no arguments are passed for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error.windowsCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) LocalFree(text);
  // Trims from the back, so a message ending in ".\r\n" loses all three characters.
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error.windowsCode) : Utf8FromWide(message);
}
