// A window of a file mapped into memory whose bytes may be lost while it is
// mapped, and the tool still standing when they are. Where a file is cut
// shorter by another program, or the disk fails under a page, the first
// read of a lost page raises SIGBUS; the platform catches it (one handler
// for the process, installed at the first mapping), puts zeros in place of
// the window from that page to its end, and lets the read go on. The window
// then says where its bytes stopped being the file's. A SIGBUS of no window
// (another fault, or one sent by kill) is left to whatever handled it
// before, else ends the process as it would have.
// POSIX only; the platform layer uses only the standard library and the
// system.
#ifndef TOOLS_APEDEMUX_PLATFORM_GUARDED_MAPPING_H
#define TOOLS_APEDEMUX_PLATFORM_GUARDED_MAPPING_H

#include <cstddef>
#include <cstdint>

class GuardedMapping {
 public:
  GuardedMapping() = default;
  ~GuardedMapping() { Unmap(); }
  GuardedMapping(const GuardedMapping&) = delete;
  GuardedMapping& operator=(const GuardedMapping&) = delete;

  // Maps |length| bytes of the open file |descriptor| from |offset|, a
  // multiple of PageBytes(), read-only, its pages read in at once; the window
  // mapped before is unmapped first. False, with nothing mapped, where the
  // system refuses (no address space left, every one of the process's
  // windows in use): the caller reads by copy instead.
  bool Map(int descriptor, uint64_t offset, size_t length);
  void Unmap();

  const uint8_t* bytes() const { return static_cast<const uint8_t*>(base_); }
  size_t length() const { return length_; }
  // The window's first byte lost since it was mapped (the start of the first
  // lost page, from the window's start), or length() while none was.
  size_t FirstLost() const;

 private:
  int slot_ = -1;
  void* base_ = nullptr;
  size_t length_ = 0;
};

// The system's page size: where a mapping may start.
size_t PageBytes();

#endif  // TOOLS_APEDEMUX_PLATFORM_GUARDED_MAPPING_H
