#include "tools/apedemux/platform/read_fault_seam.h"

namespace {

// Set during static initialisation, read only after: constant-initialised,
// so that no order of initialisation finds it unset by accident.
ReadFaultLookup installed = nullptr;

}  // namespace

void InstallReadFaults(ReadFaultLookup lookup) { installed = lookup; }

std::optional<InjectedReadFault> InjectedReadFaultOf(int descriptor) {
  if (installed == nullptr) return std::nullopt;
  return installed(descriptor);
}
