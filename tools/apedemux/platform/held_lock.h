// A lock file that the system releases when its holder ends, however it
// ends: a run killed outright (SIGKILL, a crash, the task manager) never
// strands the next. The platform layer uses only the standard library and
// the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_HELD_LOCK_H
#define TOOLS_APEDEMUX_PLATFORM_HELD_LOCK_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/apedemux/platform/system_error.h"

// How taking a lock went: taken (|created| when this run made the file, else
// the file of a holder that has ended), held by a live process, or failed
// with the system's error.
struct LockTaking {
  bool taken = false;
  bool held = false;
  bool created = false;
  SystemError error;  // when neither taken nor held
};

// The lock file stays open for as long as the lock is held. On Linux it is a
// file that stays after its holder (flock, which the kernel releases with
// the holder's last descriptor): the next run opens and takes it. On
// Windows it is a file opened without sharing, deleted when closed
// (FILE_FLAG_DELETE_ON_CLOSE): it exists only while a holder has it open,
// and is gone with a holder that ended, whichever way.
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Releases the lock; the file stays where the system keeps it (Linux).
  ~HeldLock();

  // Takes the lock |path| without waiting, making the file where there is
  // none. A symbolic link there is never followed.
  LockTaking Take(const std::filesystem::path& path);
  // Makes |text| the held file's content, replacing what a holder that ended
  // left; false, with the system's error, when it cannot be written.
  bool Write(const std::string& text, SystemError* error);
  // Removes the file while the lock is still held, then releases it.
  void RemoveAndRelease();

 private:
  std::filesystem::path path_;
  intptr_t handle_ = -1;  // a descriptor, or a Windows handle; -1 when not held
};

#endif  // TOOLS_APEDEMUX_PLATFORM_HELD_LOCK_H
