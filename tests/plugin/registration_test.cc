// The two registration arrays of the portable library, as the tool and the
// tests reach the module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/registration.h"
#include "probe/probe.h"

namespace {

// |field| holds |text| and then zero code units up to its 128th.
void ExpectName(const char16_t (&field)[kRegistrationNameUnits], const std::u16string& text) {
  EXPECT_EQ(std::u16string(field, text.size()), text);
  // For u".ape" this checks units 4 to 127. ASSERT leaves at the first stray unit, so a bad tail
  // gives one failure rather than a hundred.
  for (size_t i = text.size(); i < kRegistrationNameUnits; ++i) {
    ASSERT_EQ(field[i], u'\0') << "code unit " << i;
  }
}

// Compares the bytes in memory order, so the value must be 0x20455041 on a little-endian machine.
void ExpectFourCC(uint32_t fourCC) {
  unsigned char bytes[4];
  std::memcpy(bytes, &fourCC, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "APE ");
}

// Compares the entry's whole storage, so padding between fields must be zero too, not just the
// fields.
template <typename Entry>
bool AllZero(const Entry& entry) {
  unsigned char zero[sizeof(Entry)] = {};
  return std::memcmp(&entry, zero, sizeof(Entry)) == 0;
}

TEST(Registration, FileInfoArray) {
  const FileInfoSupportEntry* entries = GetFileInfoSupport();
  ASSERT_NE(entries, nullptr);
  // A second call must give the same address, so the array cannot be a new one per call.
  EXPECT_EQ(GetFileInfoSupport(), entries);
  ExpectName(entries[0].name, u"APE File");
  ExpectFourCC(entries[0].fourCC);
  ExpectName(entries[0].extension, u".ape");
  EXPECT_EQ(entries[0].hostParam, 15u);
  EXPECT_EQ(entries[0].probe, &ProbeFileInfo);
  EXPECT_TRUE(AllZero(entries[1]));
}

TEST(Registration, DemuxArray) {
  const DemuxInfoEntry* entries = GetDemuxInfoArray();
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(GetDemuxInfoArray(), entries);
  ExpectName(entries[0].name, u"APE Audio File Demuxer");
  ExpectFourCC(entries[0].fourCC);
  EXPECT_EQ(entries[0].hostParam, 15u);
  // Comparing addresses catches two functions placed in each other's slots, which the compiler
  // lets through when their types match.
  EXPECT_EQ(entries[0].createDemuxer, &CreateDemuxer);
  EXPECT_EQ(entries[0].getMaxPacketSize, &GetMaxPacketSize);
  EXPECT_EQ(entries[0].readPacket, &ReadPacket);
  EXPECT_EQ(entries[0].seekToTime, &SeekToTime);
  EXPECT_EQ(entries[0].releaseDemuxer, &ReleaseDemuxer);
  EXPECT_EQ(entries[0].getExtraData, &GetExtraData);
  EXPECT_TRUE(AllZero(entries[1]));
}

}  // namespace
