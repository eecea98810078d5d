/*
 * Loads the module under test from the program's own folder, looks up its entries and the host
 * stub's functions, and reads the headers of loaded images in place. Module() does the loading
 * once, and the LoadedModule methods then call through the pointers that Load() stored. The image
 * functions take any module handle and find their tables through Headers() and At(), which work
 * because a module handle is the address where the image is mapped. Addresses are read as 32-bit
 * words and headers as their 32-bit forms.
 */
#include "tests/plugin/dll_host.h"

#include <cstring>

#include "tests/plugin/word_call.h"

std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  // The + 1 keeps the separator, so a file name can be appended directly: "C:\t\a.exe" gives
  // "C:\t\". With no separator, npos + 1 wraps to 0 and the folder is empty.
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

namespace {

template <typename F>
F Find(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

LoadedModule Load() {
  LoadedModule m;
  m.module = LoadLibraryA((ProgramFolder() + kModuleFile).c_str());
  if (m.module == nullptr) return m;
  m.getFileInfoSupport = Find<const void*>(m.module, "GetFileInfoSupport");
  m.getDemuxInfoArray = Find<const void*>(m.module, "GetDemuxInfoArray");
  // Finds a copy already in the process and loads none, so it must follow LoadLibraryA, which maps
  // the module's imports. If there is none, Find() makes the four stub pointers null.
  m.mediaInfo = GetModuleHandleA("MediaInfo.dll");
  m.reset = Find<decltype(m.reset)>(m.mediaInfo, "HostStubReset");
  m.setFailures = Find<decltype(m.setFailures)>(m.mediaInfo, "HostStubSetFailures");
  m.callCount = Find<decltype(m.callCount)>(m.mediaInfo, "HostStubCallCount");
  m.getCall = Find<decltype(m.getCall)>(m.mediaInfo, "HostStubGetCall");
  return m;
}

const IMAGE_NT_HEADERS32* Headers(HMODULE image) {
  const auto* base = reinterpret_cast<const uint8_t*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

template <typename T>
const T* At(HMODULE image, uint32_t rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(image) + rva);
}

}  // namespace

const LoadedModule& Module() {
  // A failed load is kept as well; later calls do not try again.
  static const LoadedModule module = Load();
  return module;
}

const uint8_t* LoadedModule::FileInfoArray() const {
  return reinterpret_cast<const uint8_t*>(CallWithWords(getFileInfoSupport, {}).Low());
}

const uint8_t* LoadedModule::DemuxArray() const {
  return reinterpret_cast<const uint8_t*>(CallWithWords(getDemuxInfoArray, {}).Low());
}

// Slots are 4-byte addresses from byte 264 on, so index 3 reads bytes 276 to 279.
const void* LoadedModule::DemuxSlot(int index) const {
  uint32_t word;
  std::memcpy(&word, DemuxArray() + 264 + 4 * index, 4);
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(word));
}

const void* LoadedModule::Probe() const {
  uint32_t word;
  std::memcpy(&word, FileInfoArray() + 520, 4);
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(word));
}

std::vector<HostStubCall> LoadedModule::Calls() const {
  std::vector<HostStubCall> calls(callCount());
  for (uint32_t i = 0; i < calls.size(); ++i) getCall(i, &calls[i]);
  return calls;
}

std::vector<ImportedLibrary> ImportsOf(HMODULE image) {
  std::vector<ImportedLibrary> libraries;
  const IMAGE_DATA_DIRECTORY& dir = Headers(image)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return libraries;
  for (const auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(image, dir.VirtualAddress); d->Name != 0; ++d) {
    ImportedLibrary library;
    library.name = At<char>(image, d->Name);
    // The lookup table keeps the names after loading; the address table is
    // overwritten by the loader.
    const uint32_t table = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    // A zero thunk ends the table. The ordinal flag is tested first because only a thunk without
    // it holds the address of a name: 0x80000011 means ordinal 17.
    for (const auto* t = At<IMAGE_THUNK_DATA32>(image, table); t->u1.AddressOfData != 0; ++t) {
      if (IMAGE_SNAP_BY_ORDINAL32(t->u1.Ordinal)) {
        ++library.byOrdinal;
      } else {
        library.functions.push_back(At<IMAGE_IMPORT_BY_NAME>(image, t->u1.AddressOfData)->Name);
      }
    }
    libraries.push_back(library);
  }
  return libraries;
}

ExportDirectory ExportsOf(HMODULE image) {
  ExportDirectory result;
  const IMAGE_DATA_DIRECTORY& dir = Headers(image)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) return result;
  const auto* e = At<IMAGE_EXPORT_DIRECTORY>(image, dir.VirtualAddress);
  result.base = e->Base;
  result.functionCount = e->NumberOfFunctions;
  result.nameCount = e->NumberOfNames;
  const auto* names = At<uint32_t>(image, e->AddressOfNames);
  const auto* ordinals = At<uint16_t>(image, e->AddressOfNameOrdinals);
  const auto* functions = At<uint32_t>(image, e->AddressOfFunctions);
  // Names and ordinals run in parallel, and an ordinal entry is an unbiased index into the
  // functions. With base 1, an entry of 2 is reported as ordinal 3 with the address functions[2].
  for (uint32_t i = 0; i < e->NumberOfNames; ++i) {
    result.named.push_back({At<char>(image, names[i]), static_cast<uint16_t>(ordinals[i] + e->Base),
                            functions[ordinals[i]]});
  }
  return result;
}

const void* EntryPointOf(HMODULE image) {
  return At<uint8_t>(image, Headers(image)->OptionalHeader.AddressOfEntryPoint);
}

bool InCodeOf(HMODULE image, const void* address) {
  const IMAGE_NT_HEADERS32* nt = Headers(image);
  const auto* section = IMAGE_FIRST_SECTION(nt);
  // For an address below the image the unsigned difference wraps to a value beyond all its
  // sections, so the range test rejects it too.
  const uintptr_t rva = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(image);
  for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0 && rva >= section->VirtualAddress &&
        rva < section->VirtualAddress + section->Misc.VirtualSize) {
      return true;
    }
  }
  return false;
}
