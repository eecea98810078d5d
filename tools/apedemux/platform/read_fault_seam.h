// Reads that a test build makes fail, as a person running the tool meets a
// failing disk. The native tool of the builds that test it links
// read_fault_seam_posix.cc, the Windows tool of those builds
// read_fault_seam_win.cc (never a release), which installs before main the
// fault that APEDEMUX_TEST_READ_FAULT names; with none installed, a read
// fails only where the system fails it.
// The platform layer uses only the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_READ_FAULT_SEAM_H
#define TOOLS_APEDEMUX_PLATFORM_READ_FAULT_SEAM_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A read of a file that reaches byte |at| gives the bytes before it and
// fails there with errno |error|; a read that starts past it succeeds, as
// around a bad sector.
struct InjectedReadFault {
  uint64_t at = 0;
  int error = 0;
};

// The fault of the open file |descriptor| (the C runtime's), if it has one.
using ReadFaultLookup = std::optional<InjectedReadFault> (*)(int descriptor);

// Makes |lookup| answer for every read from now on: called once, during the
// program's static initialisation, before any file is read.
void InstallReadFaults(ReadFaultLookup lookup);

// The value of APEDEMUX_TEST_READ_FAULT, FILE:OFFSET:ERRNO (OFFSET and
// ERRNO decimal, ERRNO 1 to 4095), read: FILE into |*file| (it may hold ':'
// itself: the last two fields are the numbers). Nothing when it does not
// parse.
std::optional<InjectedReadFault> ParseReadFault(const std::string& value, std::string* file);

// Ends the program before main, saying on standard error that the value
// |value| of APEDEMUX_TEST_READ_FAULT is refused and |why|: exit code 125,
// so that a test that mistypes it never passes unfaulted.
[[noreturn]] void RefuseReadFault(const char* value, const char* why);

// The installed fault of |descriptor|, or nothing (always, when none is
// installed).
std::optional<InjectedReadFault> InjectedReadFaultOf(int descriptor);

// Up to |n| bytes at |offset| of the file |descriptor|, read by
// |systemRead(want)| (the system's read of |want| bytes at |offset|, which
// sets |*error|): when its fault lies among them, only the bytes before it
// are read, and |*error| is the fault's unless the read ended first.
template <typename SystemRead>
size_t ReadThroughFaults(int descriptor, uint64_t offset, size_t n, int* error, SystemRead systemRead) {
  const std::optional<InjectedReadFault> fault = InjectedReadFaultOf(descriptor);
  if (!fault || fault->at < offset || fault->at - offset >= n) return systemRead(n);
  const size_t before = static_cast<size_t>(fault->at - offset);
  const size_t got = systemRead(before);
  if (*error == 0 && got == before) *error = fault->error;
  return got;
}

#endif  // TOOLS_APEDEMUX_PLATFORM_READ_FAULT_SEAM_H
