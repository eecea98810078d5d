// ape_demux.dll as it is shipped: the version resource that Windows' file
// properties show, read back through Windows' own version functions, and the
// image file's facts that make two builds of the same sources identical (no
// link time, no symbols, no debug information, only a link to the separate
// debug file), with ASLR and DEP left on.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/plugin/dll_host.h"

namespace {

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Four lower-case hexadecimal digits, as the string table's key has them.
std::wstring Hex4(WORD value) {
  std::wstring digits;
  for (int shift = 12; shift >= 0; shift -= 4) digits += L"0123456789abcdef"[(value >> shift) & 0xF];
  return digits;
}

// The version resource of |path|, or an empty block when it has none.
std::vector<uint8_t> VersionBlock(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

TEST(DllVersion, ResourceCarriesTheProjectVersion) {
  std::vector<uint8_t> block = VersionBlock(Wide(ProgramFolder() + kModuleFile));
  ASSERT_FALSE(block.empty()) << "no version resource: " << GetLastError();

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = MAKELONG(APE_VERSION_MINOR, APE_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, APE_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "a debug, pre-release or patched build";

  // The strings of the block's first translation, as the file properties
  // look them up.
  struct Translation {
    WORD language;
    WORD codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  ASSERT_GE(length, sizeof(Translation));
  EXPECT_EQ(translation->language, 0x0409);
  EXPECT_EQ(translation->codePage, 1200);
  const std::wstring prefix = L"\\StringFileInfo\\" + Hex4(translation->language) + Hex4(translation->codePage) + L"\\";

  struct {
    const wchar_t* name;
    std::string value;
  } const strings[] = {
      {L"FileVersion", APE_VERSION},
      {L"ProductVersion", APE_VERSION},
      {L"FileDescription", "APE demuxer module"},
      {L"ProductName", "APE demuxer module"},
      {L"OriginalFilename", "ape_demux.dll"},
      {L"LegalCopyright", APE_COPYRIGHT ". MIT licence."},
  };
  for (const auto& s : strings) {
    SCOPED_TRACE(std::string(s.name, s.name + wcslen(s.name)));
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), (prefix + s.name).c_str(),
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), Wide(s.value));
  }
}

// The DLL's file, read as bytes: its headers and its section table, with the
// long section names (/n) looked up in the string table behind the symbols.
struct ImageFile {
  std::vector<uint8_t> bytes;
  IMAGE_FILE_HEADER file{};
  IMAGE_OPTIONAL_HEADER32 optional{};
  struct Section {
    std::string name;
    std::vector<uint8_t> data;
  };
  std::vector<Section> sections;

  explicit ImageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return;
    LONG at = 0;
    std::memcpy(&at, bytes.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof at);
    const size_t headers = static_cast<size_t>(at) + 4;
    if (bytes.size() < headers + sizeof file + sizeof optional) return;
    std::memcpy(&file, bytes.data() + headers, sizeof file);
    std::memcpy(&optional, bytes.data() + headers + sizeof file, sizeof optional);
    const size_t table = headers + sizeof file + file.SizeOfOptionalHeader;
    const size_t strings = file.PointerToSymbolTable + size_t{18} * file.NumberOfSymbols;
    for (unsigned i = 0; i < file.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER h;
      if (bytes.size() < table + (i + 1) * sizeof h) return;
      std::memcpy(&h, bytes.data() + table + i * sizeof h, sizeof h);
      std::string name(reinterpret_cast<const char*>(h.Name), strnlen(reinterpret_cast<const char*>(h.Name), 8));
      if (name.size() > 1 && name[0] == '/') {
        const size_t offset = strings + std::stoul(name.substr(1));
        name = offset < bytes.size() ? reinterpret_cast<const char*>(bytes.data() + offset) : "?";
      }
      const size_t end = std::min<size_t>(bytes.size(), size_t{h.PointerToRawData} + h.SizeOfRawData);
      Section s{name, {}};
      if (h.PointerToRawData < end) s.data.assign(bytes.begin() + h.PointerToRawData, bytes.begin() + end);
      sections.push_back(s);
    }
  }
};

TEST(DllRelease, ImageHoldsNoTimeNoSymbolsAndNoDebugInformation) {
  const ImageFile image(ProgramFolder() + kModuleFile);
  ASSERT_FALSE(image.sections.empty()) << "could not read " << kModuleFile;
  EXPECT_EQ(image.file.TimeDateStamp, 0u) << "a link time in the file header";
  EXPECT_EQ(image.file.NumberOfSymbols, 0u);
  const WORD wanted = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
  EXPECT_EQ(image.optional.DllCharacteristics & wanted, wanted) << "ASLR or DEP is off";

  const ImageFile::Section* link = nullptr;
  for (const auto& s : image.sections) {
    SCOPED_TRACE(s.name);
    EXPECT_NE(s.name.rfind(".debug", 0), 0u) << "debug information in the shipped DLL";
    if (s.name == ".gnu_debuglink") link = &s;
  }
  ASSERT_NE(link, nullptr) << "no link to the debug file";
  const char kDebugFile[] = "ape_demux.dll.debug";
  ASSERT_GE(link->data.size(), sizeof kDebugFile);
  EXPECT_EQ(std::memcmp(link->data.data(), kDebugFile, sizeof kDebugFile), 0);
}

}  // namespace
