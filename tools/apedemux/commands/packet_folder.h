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

#include "tools/apedemux/result/failure.h"

// The run holds the folder by a lock file made there exclusively
// (apedemux.lock, holding the run's process id), so that a second run into
// the same folder fails at once instead of mixing its packets with this
// one's; the lock is removed when the run ends, as it ends (done, failed,
// interrupted, its reader gone). Only a crash leaves it, and the next run
// into the folder then names it.
class PacketFolder {
 public:
  PacketFolder() = default;
  PacketFolder(const PacketFolder&) = delete;
  PacketFolder& operator=(const PacketFolder&) = delete;
  ~PacketFolder();

  // Makes |dir| (the folder itself, never its parents) or takes it when it
  // is empty, and locks it. Nothing when it is ready, else why not.
  std::optional<Failure> Open(const std::string& dir);

  // Writes |bytes| as the packet file |name|: first under a temporary name
  // of this run's own, created exclusively, then renamed to |name| without
  // replacing anything, so that a file a run did not write is never
  // replaced, and an interrupted or failed run leaves no half-written file
  // under a packet's name nor a temporary one. Nothing when written, else
  // why not, naming the file it concerns.
  std::optional<Failure> Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  Failure Problem(FolderProblem problem, const std::string& reason = "") const;
  Failure Locked() const;
  std::optional<Failure> Unused(bool locked) const;

  std::string given_;  // the folder as given
  std::filesystem::path dir_;
  std::filesystem::path lock_;  // empty until this run holds the folder
};

// "packet-07.bin" for packet 7 of 10: as many digits as the count needs.
std::string PacketFileName(uint32_t index, size_t digits);

#endif  // TOOLS_APEDEMUX_COMMANDS_PACKET_FOLDER_H
