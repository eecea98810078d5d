// The folder packets --out writes its packet files into: held by a lock of
// the run's own, and written so that no file the run did not write is ever
// replaced.
#ifndef TOOLS_APEDEMUX_COMMANDS_PACKET_FOLDER_H
#define TOOLS_APEDEMUX_COMMANDS_PACKET_FOLDER_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/apedemux/platform/held_lock.h"
#include "tools/apedemux/result/failure.h"

// The run holds the folder by a lock that the system releases when the run
// ends, however it ends (HeldLock: the file apedemux.lock, holding the run's
// process id, kept open for the run), so that a second run into the same
// folder fails at once instead of mixing its packets with this one's, while
// a run killed outright (SIGKILL, a crash) never blocks the next, which takes
// the lock it left. The lock file is removed when the run ends its work
// (done, failed, interrupted, its reader gone); on Windows it goes also with
// a run that was killed. A lock file of an ended run in a folder that holds
// other files is left as it is.
class PacketFolder {
 public:
  PacketFolder() = default;
  PacketFolder(const PacketFolder&) = delete;
  PacketFolder& operator=(const PacketFolder&) = delete;
  ~PacketFolder();

  // Makes |dir| (the folder itself, never its parents) or takes it when it
  // is empty, and locks it. Nothing when it is ready, else why not: another
  // run's lock before anything else, then the files the folder holds (also
  // where it cannot be locked), then why it cannot be locked.
  std::optional<Failure> Open(const std::string& dir);

  // Writes |bytes| as the packet file |name|, which no file has until it is
  // whole: an unnamed file given |name| once written (WriteNamedWhenWhole),
  // or, where the folder's file system makes none, a file under a temporary
  // name of this run's own, created exclusively, then renamed to |name|
  // without replacing anything. A file a run did not write is never
  // replaced, and a run that ends on a failure or a signal leaves no
  // half-written file under a packet's name nor a temporary one (the unnamed
  // file leaves nothing even after SIGKILL). Nothing when written, else why
  // not, naming the file it concerns.
  std::optional<Failure> Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  Failure Problem(FolderProblem problem, const std::string& reason = "") const;
  Failure Locked() const;
  std::optional<Failure> Unused() const;
  std::optional<Failure> WriteUnderTemporaryName(const std::string& name, const std::vector<uint8_t>& bytes) const;

  std::string given_;  // the folder as given
  std::filesystem::path dir_;
  HeldLock lock_;
  bool holds_ = false;  // the folder is this run's, its lock file too
  mutable bool unnamedRefused_ = false;  // the folder's file system makes no unnamed file
};

// "packet-07.bin" for packet 7 of 10: as many digits as the count needs.
std::string PacketFileName(uint32_t index, size_t digits);

#endif  // TOOLS_APEDEMUX_COMMANDS_PACKET_FOLDER_H
