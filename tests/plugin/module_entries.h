// The module's two registration entries as a host holds them, for programs
// that run the same host code against the module linked in (natively) and
// against ape_demux.dll loaded beside the program (32-bit Windows), together
// with the stand-in host library's reset.
#ifndef TESTS_PLUGIN_MODULE_ENTRIES_H
#define TESTS_PLUGIN_MODULE_ENTRIES_H

#include "host/call_convention.h"
#include "plugin/registration.h"

struct ModuleEntries {
  const FileInfoSupportEntry* file = nullptr;  // null when the module could not be loaded
  const DemuxInfoEntry* demux = nullptr;
  // Frees every record the stand-in host library handed out.
  void(APE_CALL* resetHost)(void) = nullptr;
};

// The same entries on every call; loaded on the first.
const ModuleEntries& Entries();

#endif  // TESTS_PLUGIN_MODULE_ENTRIES_H
