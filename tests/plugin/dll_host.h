// The tests' side of the DLL boundary: ape_demux.dll loaded with LoadLibrary
// from the test program's folder, as the host loads it, together with the
// stand-in MediaInfo.dll that it imports, and a reader of the loaded PE image.
// 32-bit Windows only.
#ifndef TESTS_PLUGIN_DLL_HOST_H
#define TESTS_PLUGIN_DLL_HOST_H

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/host_library_stub.h"

// The file name of the module, as the build makes it.
constexpr char kModuleFile[] = "ape_demux.dll";

// Where the test program lies; the DLLs were copied there by the build.
std::string ProgramFolder();

// The DLL, loaded once for the whole program and never freed, and the
// stand-in's control functions, found by name in the MediaInfo.dll that the
// loader brought in for it. Null members mean the load failed.
struct LoadedModule {
  HMODULE module = nullptr;
  HMODULE mediaInfo = nullptr;
  const void* getFileInfoSupport = nullptr;  // by name
  const void* getDemuxInfoArray = nullptr;

  void(__stdcall* reset)(void) = nullptr;
  void(__stdcall* setFailures)(uint32_t) = nullptr;
  uint32_t(__stdcall* callCount)(void) = nullptr;
  int32_t(__stdcall* getCall)(uint32_t, HostStubCall*) = nullptr;

  // The two arrays, fetched through the exports.
  const uint8_t* FileInfoArray() const;
  const uint8_t* DemuxArray() const;
  // Slot |index| of the demuxer entry, and the probe of the file-information entry.
  const void* DemuxSlot(int index) const;
  const void* Probe() const;
  // The stand-in's call log.
  std::vector<HostStubCall> Calls() const;
};

const LoadedModule& Module();

// The loaded image, read as the loader sees it.
struct ImportedLibrary {
  std::string name;
  std::vector<std::string> functions;  // by name
  uint32_t byOrdinal = 0;              // imports without a name
};

struct ExportedFunction {
  std::string name;
  uint16_t ordinal;  // biased by the directory's base, as GetProcAddress takes it
  uint32_t rva;
};

struct ExportDirectory {
  uint32_t base = 0;
  uint32_t functionCount = 0;
  uint32_t nameCount = 0;
  std::vector<ExportedFunction> named;
};

std::vector<ImportedLibrary> ImportsOf(HMODULE image);
ExportDirectory ExportsOf(HMODULE image);
const void* EntryPointOf(HMODULE image);
// Whether |address| lies in an executable section of |image|.
bool InCodeOf(HMODULE image, const void* address);

#endif  // TESTS_PLUGIN_DLL_HOST_H
