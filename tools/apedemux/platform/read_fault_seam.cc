/*
 * Holds one process-wide lookup that decides which descriptor's reads fail and where, and parses
 * or refuses the text that describes such a fault. The pointer has no lock, so it must be set
 * before other threads read.
 */
#include "tools/apedemux/platform/read_fault_seam.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Set during static initialisation, read only after: constant-initialised,
// so that no order of initialisation finds it unset by accident.
ReadFaultLookup installed = nullptr;

// The whole of |text| as a decimal number.
bool ParseNumber(const std::string& text, unsigned long long* value) {
  // Nineteen digits stay below 2^64, so strtoull cannot overflow; the digit test also bars the
  // signs and spaces it would accept.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

void InstallReadFaults(ReadFaultLookup lookup) { installed = lookup; }

std::optional<InjectedReadFault> InjectedReadFaultOf(int descriptor) {
  if (installed == nullptr) return std::nullopt;
  return installed(descriptor);
}

std::optional<InjectedReadFault> ParseReadFault(const std::string& value, std::string* file) {
  const size_t second = value.rfind(':');
  // With the colon at 0, second - 1 would wrap and the next search would cover the whole text.
  if (second == std::string::npos || second == 0) return std::nullopt;
  // For a:b:4096:5 the colons found are at 8 and 3, giving file a:b, offset 4096 and error 5.
  const size_t first = value.rfind(':', second - 1);
  unsigned long long at = 0;
  unsigned long long error = 0;
  if (first == std::string::npos || first == 0 || !ParseNumber(value.substr(first + 1, second - first - 1), &at) ||
      !ParseNumber(value.substr(second + 1), &error) || error == 0 || error > 4095) {
    return std::nullopt;
  }
  *file = value.substr(0, first);
  return InjectedReadFault{at, static_cast<int>(error)};
}

void RefuseReadFault(const char* value, const char* why) {
  std::fprintf(stderr, "APEDEMUX_TEST_READ_FAULT=%s: %s\n", value, why);
  std::_Exit(125);
}
