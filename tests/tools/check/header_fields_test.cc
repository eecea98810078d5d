// What verify shows of a stream whose version the module turns down: the
// header fields of the layout the version, read unsigned, selects, read at
// the places ape/stream_header.h names, or none when the file ends before
// them.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/ape_fixture.h"
#include "tools/apedemux/check/verify_check.h"

namespace {

struct HeaderCase {
  const char* name;
  int16_t version;
  uint32_t descriptorLength;  // new layout
  size_t cutTo;               // 0: the stream whole
  bool fieldsShown;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderFieldsOfATurnedDownVersion : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderFieldsOfATurnedDownVersion, AreTheCoresRead) {
  const HeaderCase& c = GetParam();
  const bool newLayout = c.version >= 3980;
  ApeFixture f = newLayout ? ApeFixture::NewLayout(2, 100) : ApeFixture::OldLayout(2, 100);
  f.version = c.version;
  f.descriptorLength = c.descriptorLength;
  f.compressionLevel = 4000;
  f.channelCount = 6;
  f.sampleRate = 48000;
  f.bitsPerSample = 24;
  for (int i = 0; i < 16; ++i) f.md5[i] = static_cast<uint8_t>(0xC0 + i);
  Bytes bytes = f.Build();
  if (c.cutTo != 0) bytes.resize(c.cutTo);
  const std::filesystem::path dir = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "header-fields";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / (std::string(c.name) + ".ape")).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));

  const std::atomic<bool> stop{false};
  const VerifyResult r = VerifyFile(path, stop);
  EXPECT_EQ(r.verdict, Verdict::kNotTaken);
  ASSERT_EQ(r.header.has_value(), c.fieldsShown);
  if (!c.fieldsShown) return;
  const HeaderFields& h = *r.header;
  EXPECT_EQ(h.version, c.version);
  EXPECT_EQ(h.compressionLevel, 4000);
  EXPECT_EQ(h.channels, 6);
  EXPECT_EQ(h.sampleRate, 48000u);
  EXPECT_EQ(h.frames, 2u);
  // The old layout stores no bit depth, nor an MD5.
  EXPECT_EQ(h.bitsPerSample, newLayout ? 24 : 0);
  ASSERT_EQ(h.storedMd5.has_value(), newLayout);
  if (newLayout) {
    EXPECT_EQ((*h.storedMd5)[0], 0xC0);
    EXPECT_EQ((*h.storedMd5)[15], 0xCF);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verify, HeaderFieldsOfATurnedDownVersion,
    ::testing::Values(HeaderCase{"old_3920", 3920, 52, 0, true}, HeaderCase{"new_3991", 3991, 52, 0, true},
                      // The header stands where the descriptor length puts it.
                      HeaderCase{"new_4000_descriptor_of_64", 4000, 64, 0, true},
                      // The file ends inside the header: nothing is shown of it.
                      HeaderCase{"new_3991_cut_in_the_header", 3991, 52, 60, false},
                      HeaderCase{"old_3900_cut_in_the_header", 3900, 52, 20, false}),
    [](const ::testing::TestParamInfo<HeaderCase>& i) { return std::string(i.param.name); });

}  // namespace
