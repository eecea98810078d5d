/*
 * Replaces and reads files through Win32 calls. New bytes go into a file beside the target, are
 * flushed, and only then moved over it, so a failure before the move deletes the new file and
 * leaves the target untouched. Errors carry the Windows code in SystemError's second field, except
 * that a file missing on reading is told as an errno in the first.
 */
#include "tools/apedemux/platform/durable_file.h"

#include <windows.h>

#include <algorithm>

#include "tools/apedemux/platform/paths.h"

namespace {

SystemError LastError() { return SystemError{0, static_cast<uint32_t>(GetLastError())}; }

}  // namespace

bool ReplaceDurably(const std::string& path, const std::function<bool(const ByteSink&)>& produce,
                    SystemError* error, const std::function<void(DurableStep)>& atStep) {
  const std::wstring target = OpenablePath(path).wstring();
  const std::wstring fresh = OpenablePath(path + ".new").wstring();
  const HANDLE file =
      CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = LastError();
    return false;
  }
  DWORD failed = 0;
  const ByteSink sink = [file, &failed](const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
      // WriteFile counts in a DWORD, so a piece goes out in chunks of at most 1 GiB: 2.5 GiB takes
      // at least three calls.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
      DWORD wrote = 0;
      if (WriteFile(file, bytes + done, chunk, &wrote, nullptr) == 0 || wrote == 0) {
        // Kept now, as calls made before |produce| returns may overwrite the thread's last error.
        failed = GetLastError();
        return false;
      }
      done += wrote;
    }
    return true;
  };
  const bool ok = produce(sink) && FlushFileBuffers(file) != 0;
  // Read before CloseHandle, which may change the last error; a failed write's own code goes
  // first.
  if (!ok) *error = failed != 0 ? SystemError{0, static_cast<uint32_t>(failed)} : LastError();
  // The handle shares nothing, so while it is open neither the delete nor the move below could
  // succeed.
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(fresh.c_str());
    return false;
  }
  if (atStep) atStep(DurableStep::kWritten);
  // Write-through: the move is on the disk when the call returns.
  if (!MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *error = LastError();
    DeleteFileW(fresh.c_str());
    return false;
  }
  if (atStep) atStep(DurableStep::kRenamed);
  return true;
}

bool ReadFileInPieces(const std::string& path, const ByteSink& piece, SystemError* error) {
  const HANDLE file = CreateFileW(OpenablePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A missing file and a missing folder on the way both become ENOENT (2).
    const DWORD code = GetLastError();
    *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? SystemError{2, 0}
                                                                           : SystemError{0, static_cast<uint32_t>(code)};
    return false;
  }
  char chunk[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      *error = LastError();
      CloseHandle(file);
      return false;
    }
    if (got == 0 || !piece(chunk, got)) break;
  }
  CloseHandle(file);
  return true;
}

std::optional<int64_t> ModifiedNanoseconds(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(OpenablePath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const uint64_t ticks = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  // 100-nanosecond ticks since 1601, to nanoseconds since 1970.
  constexpr uint64_t kEpochTicks = 116444736000000000ULL;
  // One second after the epoch is kEpochTicks + 10000000, which gives 1000000000; the signed
  // difference makes earlier times negative.
  return (static_cast<int64_t>(ticks) - static_cast<int64_t>(kEpochTicks)) * 100;
}

void StopThisProcess() {}
