// The entries of ape_demux.dll, loaded beside the program as the host loads
// it; the stand-in MediaInfo.dll that the loader brought in resets.
#include "tests/plugin/dll_host.h"
#include "tests/plugin/module_entries.h"

const ModuleEntries& Entries() {
  static const ModuleEntries entries = [] {
    ModuleEntries e;
    const LoadedModule& m = Module();
    if (m.module == nullptr || m.reset == nullptr) return e;
    e.file = reinterpret_cast<const FileInfoSupportEntry*>(m.FileInfoArray());
    e.demux = reinterpret_cast<const DemuxInfoEntry*>(m.DemuxArray());
    e.resetHost = m.reset;
    return e;
  }();
  return entries;
}
