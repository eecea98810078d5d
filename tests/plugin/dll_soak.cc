// A soak of ape_demux.dll under the Windows loader: 10^5 cycles of probe,
// demuxer, every packet, seeks and release over one stream (host_cycle.h),
// the stand-in host library reset after each, as a host that frees its
// records. The process's committed private memory is measured after a
// warm-up and again at the end, both as Windows reports it
// (GetProcessMemoryInfo's commit charge) and as the sum of the committed
// private regions of the address space (VirtualQuery). A leak of a byte per
// cycle would show as some 100 KB; the soak fails when either figure has
// grown by 64 KiB or more, or when a cycle saw other packets than the first.
// Run by scripts/package; not a CTest test, since it measures.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/ape_fixture.h"
#include "tests/plugin/host_cycle.h"
#include "tests/plugin/module_entries.h"

namespace {

constexpr long kWarmUp = 1000;
constexpr long kCycles = 100000;
constexpr long long kGrowthLimit = 64 * 1024;

// The commit charge: PrivateUsage, or PagefileUsage (the same figure on
// Windows) where the system leaves PrivateUsage 0, as Wine does.
long long CommitCharge() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof counters)) {
    return -1;
  }
  return static_cast<long long>(counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage);
}

long long CommittedPrivateRegions() {
  long long total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<long long>(region.RegionSize);
  }
  return total;
}

}  // namespace

int main() {
  const ModuleEntries& module = Entries();
  if (module.file == nullptr) {
    std::fprintf(stderr, "soak: ape_demux.dll could not be loaded\n");
    return 1;
  }
  ApeFixture f = ApeFixture::NewLayout(8, 4096);
  f.frames.back().resize(1000, 8);
  const Bytes stream = f.Build();
  const std::string expected = HostCycle(module, stream);
  module.resetHost();

  long mismatches = 0;
  auto cycles = [&](long count) {
    for (long i = 0; i < count; ++i) {
      if (HostCycle(module, stream) != expected) ++mismatches;
      module.resetHost();
    }
  };
  cycles(kWarmUp);
  const long long usageBefore = CommitCharge();
  const long long regionsBefore = CommittedPrivateRegions();
  const DWORD start = GetTickCount();
  cycles(kCycles);
  const DWORD elapsed = GetTickCount() - start;
  const long long usageAfter = CommitCharge();
  const long long regionsAfter = CommittedPrivateRegions();

  std::printf("soak: %ld cycles in %lu ms; committed private memory before and after:\n", kCycles,
              static_cast<unsigned long>(elapsed));
  std::printf("  commit charge           %12lld %12lld bytes, growth %lld\n", usageBefore, usageAfter,
              usageAfter - usageBefore);
  std::printf("  committed private pages %12lld %12lld bytes, growth %lld\n", regionsBefore, regionsAfter,
              regionsAfter - regionsBefore);
  bool ok = true;
  if (mismatches != 0) {
    std::printf("soak: FAILED: %ld cycles saw other packets than the first\n", mismatches);
    ok = false;
  }
  if (usageBefore < 0 || usageAfter - usageBefore >= kGrowthLimit || regionsAfter - regionsBefore >= kGrowthLimit) {
    std::printf("soak: FAILED: committed memory grew by %lld bytes or more\n", kGrowthLimit);
    ok = false;
  }
  return ok ? 0 : 1;
}
