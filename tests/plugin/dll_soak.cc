// A soak of ape_demux.dll under the Windows loader: cycles of probe,
// demuxer, every packet, seeks and release (host_cycle.h), the stand-in host
// library reset after each, as a host that frees its records. The cycles
// take turns over what a host meets: a well-formed stream; the same with the
// host giving no extra-data record, so that the module makes its own; a
// stream refused for its signature and one cut inside its seek table; one
// whose frame table cannot be allocated (the largest frame count, some 4 GiB
// of table in a 32-bit process); and the host refusing its records. Every
// cycle of a kind must see what the first one saw.
//
// The process's committed private memory is measured after a warm-up and
// again at the end, both as Windows reports it (GetProcessMemoryInfo's
// commit charge) and as the sum of the committed private regions of the
// address space (VirtualQuery). The soak fails when either figure has grown
// by 64 KiB or more, or when a cycle saw other results than the first of its
// kind.
//
//   ape_dll_soak [CYCLES] [leak]
//
// CYCLES defaults to 10^5 (scripts/package); scripts/test runs 10^4, first
// with "leak", which leaks one block of 64 bytes per cycle (the size of the
// extra-data record the module makes when the host gives none) and so must
// fail: some 650 KB over 10^4 cycles. Smaller blocks are partly taken from
// room the heap already holds (one of 1 byte showed as some 120 KB over 10^4
// cycles), so a leak of a few bytes per cycle needs the longer run. Not a
// CTest test, since it measures.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/ape_fixture.h"
#include "support/host_library_stub.h"
#include "tests/plugin/dll_host.h"
#include "tests/plugin/host_cycle.h"
#include "tests/plugin/module_entries.h"

namespace {

constexpr long kWarmUp = 1000;
constexpr long kDefaultCycles = 100000;
constexpr size_t kLeakBytes = 64;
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

// One kind of cycle: a stream, and the host's failures while it runs.
struct CycleKind {
  const char* name;
  Bytes stream;
  uint32_t hostFailures;  // HostStubSetFailures' mask
  bool refused;           // the probe and the demuxer refuse it
};

std::vector<CycleKind> CycleKinds() {
  ApeFixture f = ApeFixture::NewLayout(8, 4096);
  f.frames.back().resize(1000, 8);
  const Bytes wellFormed = f.Build();

  Bytes badSignature = wellFormed;
  badSignature[0] = 'X';
  const Bytes cutInSeekTable(wellFormed.begin(), wellFormed.begin() + 52 + 24 + 10);

  ApeFixture huge = ApeFixture::NewLayout(0, 0);
  huge.seekTable = std::vector<uint32_t>{52 + 24 + 16};
  huge.totalFrames = 134217727;  // the largest accepted count: a frame table of 4 GiB less 32 bytes
  huge.seekTableLength = 4 * 134217727u;

  return {{"well-formed", wellFormed, 0, false},
          {"no extra-data record from the host", wellFormed, kFailMallocExtraData, false},
          {"bad signature", badSignature, 0, true},
          {"cut inside the seek table", cutInSeekTable, 0, true},
          {"frame table not allocated", huge.Build(), 0, true},
          {"host refuses its records", wellFormed, kFailMFICreate | kFailKXMalloc, true}};
}

void* volatile leaked = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const long cycleCount = argc > 1 ? std::atol(argv[1]) : kDefaultCycles;
  const bool leak = argc > 2 && std::strcmp(argv[2], "leak") == 0;
  if (cycleCount <= 0 || (argc > 2 && !leak)) {
    std::fprintf(stderr, "usage: ape_dll_soak [CYCLES] [leak]\n");
    return 2;
  }
  const ModuleEntries& module = Entries();
  if (module.file == nullptr || Module().setFailures == nullptr) {
    std::fprintf(stderr, "soak: ape_demux.dll could not be loaded\n");
    return 1;
  }
  const std::vector<CycleKind> kinds = CycleKinds();
  auto run = [&](const CycleKind& kind) {
    Module().setFailures(kind.hostFailures);
    const ExtraDataRecord* record = nullptr;
    std::string seen = HostCycle(module, kind.stream, &record);
    // The record the module made when the host gave none is the host's once
    // handed out, and the module never frees it: this host frees it with
    // its other records. The module's own memory is the C runtime's
    // (msvcrt.dll), which this program shares.
    if ((kind.hostFailures & kFailMallocExtraData) != 0) std::free(const_cast<ExtraDataRecord*>(record));
    module.resetHost();
    if (leak) leaked = std::malloc(kLeakBytes);
    return seen;
  };
  std::vector<std::string> expected;
  for (const CycleKind& kind : kinds) expected.push_back(run(kind));
  // Each kind must take the path it is there for: a refused stream whose
  // demuxer was made after all would soak nothing of the refusal.
  for (size_t k = 0; k < kinds.size(); ++k) {
    const bool refused = expected[k].find("probe refused\ndemuxer refused\n") == 0;
    const bool played = expected[k].find("packet ") != std::string::npos;
    if (refused != kinds[k].refused || played == kinds[k].refused) {
      std::printf("soak: FAILED: \"%s\" went another way:\n%s", kinds[k].name, expected[k].c_str());
      return 1;
    }
  }

  std::vector<long> mismatches(kinds.size(), 0);
  auto cycles = [&](long count) {
    for (long i = 0; i < count; ++i) {
      const size_t k = static_cast<size_t>(i) % kinds.size();
      if (run(kinds[k]) != expected[k]) ++mismatches[k];
    }
  };
  cycles(kWarmUp);
  const long long usageBefore = CommitCharge();
  const long long regionsBefore = CommittedPrivateRegions();
  const DWORD start = GetTickCount();
  cycles(cycleCount);
  const DWORD elapsed = GetTickCount() - start;
  const long long usageAfter = CommitCharge();
  const long long regionsAfter = CommittedPrivateRegions();

  std::printf("soak: %ld cycles over %zu kinds of stream in %lu ms%s; committed private memory before and after:\n",
              cycleCount, kinds.size(), static_cast<unsigned long>(elapsed),
              leak ? ", leaking 64 bytes per cycle" : "");
  std::printf("  commit charge           %12lld %12lld bytes, growth %lld\n", usageBefore, usageAfter,
              usageAfter - usageBefore);
  std::printf("  committed private pages %12lld %12lld bytes, growth %lld\n", regionsBefore, regionsAfter,
              regionsAfter - regionsBefore);
  bool ok = true;
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (mismatches[k] != 0) {
      std::printf("soak: FAILED: %ld cycles of \"%s\" saw other results than the first\n", mismatches[k],
                  kinds[k].name);
      ok = false;
    }
  }
  if (usageBefore < 0 || usageAfter - usageBefore >= kGrowthLimit || regionsAfter - regionsBefore >= kGrowthLimit) {
    std::printf("soak: FAILED: committed memory grew by %lld bytes or more\n", kGrowthLimit);
    ok = false;
  }
  return ok ? 0 : 1;
}
