// Which object of the file system a name or an open file is, whatever its
// names. The platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_NODE_IDENTITY_H
#define TOOLS_APEDEMUX_PLATFORM_NODE_IDENTITY_H

#include <cstdint>

// Which file or folder a name led to: two numbers that stand for one object
// of the file system for as long as it is there, whatever its names (the
// device and the inode on Linux; on Windows the volume's serial number and
// the file's index). Unknown where the look did not tell them (Windows'
// listing of a folder).
struct NodeIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;
  // The names it has (hard links), where the look told them: 0 where it
  // did not. Not part of which object it is.
  uint32_t names = 0;
  bool operator==(const NodeIdentity& o) const {
    return volume == o.volume && index == o.index && known == o.known;
  }
  bool operator!=(const NodeIdentity& o) const { return !(*this == o); }
};

#endif  // TOOLS_APEDEMUX_PLATFORM_NODE_IDENTITY_H
