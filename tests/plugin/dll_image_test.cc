// ape_demux.dll as the host finds it: loaded by LoadLibrary, its two exports,
// the bytes of both registration arrays, its import table and its entry
// routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "ape/byte_reader.h"
#include "tests/plugin/dll_host.h"
#include "tests/plugin/word_call.h"

namespace {

using ByteVector = std::vector<uint8_t>;

// A name field: the text as UTF-16LE, then zeros up to 128 code units.
ByteVector NameField(const char* text) {
  ByteVector field(256, 0);
  for (size_t i = 0; text[i] != '\0'; ++i) field[2 * i] = static_cast<uint8_t>(text[i]);
  return field;
}

ByteVector Bytes(const uint8_t* at, size_t count) { return ByteVector(at, at + count); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class ModuleImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Module().module, nullptr) << "LoadLibrary of " << ProgramFolder() << kModuleFile
                                        << " failed: " << GetLastError();
  }
  const LoadedModule& m = Module();
};

const ByteVector kFourCC = {0x41, 0x50, 0x45, 0x20};
const ByteVector kHostParam = {15, 0, 0, 0};

TEST_F(ModuleImage, ExportsByNameAndOrdinalAreTheSameFunctions) {
  ASSERT_NE(m.getFileInfoSupport, nullptr);
  ASSERT_NE(m.getDemuxInfoArray, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m.module, MAKEINTRESOURCEA(1))), m.getFileInfoSupport);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m.module, MAKEINTRESOURCEA(2))), m.getDemuxInfoArray);
  EXPECT_EQ(GetProcAddress(m.module, MAKEINTRESOURCEA(3)), nullptr);
}

TEST_F(ModuleImage, ExportDirectoryHoldsExactlyTheTwoUndecoratedNames) {
  const ExportDirectory exports = ExportsOf(m.module);
  EXPECT_EQ(exports.base, 1u);
  EXPECT_EQ(exports.functionCount, 2u);
  ASSERT_EQ(exports.nameCount, 2u);
  std::vector<std::pair<std::string, uint16_t>> named;
  for (const ExportedFunction& f : exports.named) named.emplace_back(f.name, f.ordinal);
  std::sort(named.begin(), named.end());
  const std::vector<std::pair<std::string, uint16_t>> expected = {{"GetDemuxInfoArray", 2},
                                                                  {"GetFileInfoSupport", 1}};
  EXPECT_EQ(named, expected);
}

// No arguments: the stack is as before the call; every call returns the same
// array.
TEST_F(ModuleImage, ExportsTakeNoWordsAndReturnTheSameArrayEveryTime) {
  for (const void* exported : {m.getFileInfoSupport, m.getDemuxInfoArray}) {
    const WordCall first = CallWithWords(exported, {});
    const WordCall second = CallWithWords(exported, {}, 4);
    EXPECT_EQ(first.espDelta, 0);
    EXPECT_EQ(second.espDelta, 0);
    EXPECT_NE(first.Low(), 0u);
    EXPECT_EQ(first.Low(), second.Low());
  }
}

TEST_F(ModuleImage, FileInfoArrayBytes) {
  const uint8_t* a = m.FileInfoArray();
  EXPECT_EQ(Bytes(a, 256), NameField("APE File"));
  EXPECT_EQ(Bytes(a + 256, 4), kFourCC);
  EXPECT_EQ(Bytes(a + 260, 256), NameField(".ape"));
  EXPECT_EQ(Bytes(a + 516, 4), kHostParam);
  EXPECT_TRUE(InCodeOf(m.module, m.Probe())) << "the probe at byte 520 is not code of the module";
  EXPECT_EQ(Bytes(a + 524, 524), ByteVector(524, 0)) << "the entry after the module's is not all zero";
}

TEST_F(ModuleImage, DemuxArrayBytes) {
  const uint8_t* a = m.DemuxArray();
  EXPECT_EQ(Bytes(a, 256), NameField("APE Audio File Demuxer"));
  EXPECT_EQ(Bytes(a + 256, 4), kFourCC);
  EXPECT_EQ(Bytes(a + 260, 4), kHostParam);
  std::vector<uint32_t> slots;
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(InCodeOf(m.module, m.DemuxSlot(i))) << "slot " << i << " is not code of the module";
    slots.push_back(LoadU32LE(a + 264 + 4 * i));
  }
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end()) << "two slots hold the same function";
  EXPECT_EQ(Bytes(a + 288, 288), ByteVector(288, 0)) << "the entry after the module's is not all zero";
}

// The host library by undecorated name, the five functions only; besides it
// nothing but Windows' own DLLs (no runtime DLL of the compiler).
TEST_F(ModuleImage, ImportsOnlyTheHostLibraryAndWindowsDlls) {
  char systemFolder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(systemFolder, MAX_PATH);
  ASSERT_GT(length, 0u);
  bool sawMediaInfo = false;
  for (const ImportedLibrary& library : ImportsOf(m.module)) {
    SCOPED_TRACE(library.name);
    EXPECT_EQ(library.byOrdinal, 0u);
    if (Lower(library.name) == "mediainfo.dll") {
      sawMediaInfo = true;
      std::vector<std::string> functions = library.functions;
      std::sort(functions.begin(), functions.end());
      const std::vector<std::string> expected = {"KXMalloc", "MFIAddProgram", "MFIAddStream", "MFICreate",
                                                 "MallocExtraData"};
      EXPECT_EQ(functions, expected);
      continue;
    }
    const std::string lower = Lower(library.name);
    EXPECT_TRUE(lower.rfind("libgcc", 0) != 0 && lower.rfind("libstdc++", 0) != 0 &&
                lower.rfind("libwinpthread", 0) != 0)
        << "a runtime DLL of the compiler";
    const std::string path = std::string(systemFolder, length) + "\\" + library.name;
    EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "not a DLL of Windows' own";
  }
  EXPECT_TRUE(sawMediaInfo);
}

// The entry routine, called through the image's entry point as the loader
// calls it (module, reason, reserved; stdcall), answers TRUE to every
// notification. The detach comes before the attach that undoes it, so the
// runtime linked into the module ends up as the loader left it: attached
// once, to be detached once when the program ends.
TEST_F(ModuleImage, EntryRoutineReturnsTrueForEveryNotification) {
  HMODULE again = LoadLibraryA((ProgramFolder() + kModuleFile).c_str());
  ASSERT_EQ(again, m.module);
  const void* entry = EntryPointOf(m.module);
  ASSERT_TRUE(InCodeOf(m.module, entry));
  struct {
    DWORD reason;
    const char* name;
  } const notifications[] = {{DLL_THREAD_ATTACH, "thread attach"},
                             {DLL_THREAD_DETACH, "thread detach"},
                             {DLL_PROCESS_DETACH, "process detach"},
                             {DLL_PROCESS_ATTACH, "process attach"}};
  for (const auto& n : notifications) {
    const WordCall call = CallWithWords(entry, {Word(m.module), n.reason, 0});
    EXPECT_EQ(call.Low(), 1u) << n.name;
    EXPECT_EQ(call.espDelta, 0) << n.name;
  }
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(m.FileInfoArray(), m.FileInfoArray());
}

// What the loader itself delivers: a second module's load and unload. A copy
// under another name is a module of its own: its process attach and detach
// run now, not at the end of the program, and a refused attach fails the
// load. (The loader ignores the answer to a thread's start or end, so only
// the direct call above can see it.)
TEST_F(ModuleImage, ASecondLoadIsAttachedAndDetachedByTheLoader) {
  const std::string copy = ProgramFolder() + "ape_demux_copy.dll";
  ASSERT_TRUE(CopyFileA((ProgramFolder() + kModuleFile).c_str(), copy.c_str(), FALSE));
  HMODULE other = LoadLibraryA(copy.c_str());
  ASSERT_NE(other, nullptr) << GetLastError();
  EXPECT_NE(other, m.module);
  EXPECT_TRUE(FreeLibrary(other));
  DeleteFileA(copy.c_str());
}

}  // namespace
