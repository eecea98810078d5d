// The entries of the module linked into the program, as the native tool and
// suites reach it.
#include "support/host_library_stub.h"
#include "tests/plugin/module_entries.h"

const ModuleEntries& Entries() {
  static const ModuleEntries entries{GetFileInfoSupport(), GetDemuxInfoArray(), &HostStubReset};
  return entries;
}
