#include "demux/demuxer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/demux/demux_support.h"
#include "support/ape_fixture.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"
#include "support/memory_stream.h"
#include "tests/support/module_test.h"
#include "support/samples.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using DemuxerTest = ModuleTest;

// Three frames of 1000 bytes at 88, 1088 and 2088, on frame 0's grid: no
// skips. Frame i's bytes are all i + 1.
ApeFixture ThreeFrames() { return ApeFixture::NewLayout(3, 1000); }

// ThreeFrames' header with frames 1 and 2 stored at 2 GiB and 3 GiB, as in a
// real file over 2 GiB (the stream itself ends at 3088).
ApeFixture FramesPast2GiB() {
  ApeFixture f = ThreeFrames();
  f.seekTable = std::vector<uint32_t>{88, 0x80000000, 0xC0000000};
  return f;
}

// Frames of 10002, 9867 and 4000 bytes, stored at 132, 10134 and 20001 behind
// 44 bytes of header data: off frame 0's grid, so skips 0, 2 and 1. The last
// frame's aligned size (4004 from 20000) runs three bytes past the end of the
// stream at 24001.
ApeFixture OffGridFrames() {
  ApeFixture f;
  f.headerData = Bytes(44, 0xEE);
  f.frames = {Bytes(10002, 1), Bytes(9867, 2), Bytes(4000, 3)};
  return f;
}

const std::vector<std::string> kParseTrace = {"seek 0 start", "read 4",  "read 2", "read 30", "read 16",
                                              "read 24",      "read 4", "read 4", "read 4"};

std::vector<Delivered> ReadAll(APEDemuxer* d) {
  std::vector<Delivered> out;
  for (Delivered p = Read(d); p.result == 1; p = Read(d)) out.push_back(p);
  return out;
}

// ---------------------------------------------------------------------------
// Access sequences

struct AccessCase {
  const char* name;
  uint32_t hostFailures;                      // for CreateDemuxer
  std::function<void(APEDemuxer*)> act;       // after creation and a cleared log
  std::vector<std::string> trace;
  bool releases = false;                      // |act| ends the demuxer itself
  ApeFixture (*fixture)() = ThreeFrames;
};

const AccessCase kAccessCases[] = {
    {"ReadPacketSeeksOnceAndReadsOnce", 0, [](APEDemuxer* d) { Read(d); }, {"seek 88 start", "read 1000"}},
    {"EveryPacketPlacesThePositionItself", 0,
     [](APEDemuxer* d) {
       Read(d);
       Read(d);
       Read(d);
       Read(d);  // past the end: no access
     },
     {"seek 88 start", "read 1000", "seek 1088 start", "read 1000", "seek 2088 start", "read 1000"}},
    // No buffer: nothing is written and the stream is not touched.
    {"ReadPacketWithoutABufferMakesNoAccess", 0,
     [](APEDemuxer* d) {
       DemuxPacket packet;
       std::memset(&packet, 0x5A, sizeof packet);
       packet.buffer = nullptr;
       EXPECT_EQ(ReadPacket(d, &packet, 0), 0);
       EXPECT_EQ(packet.length, kUnwrittenLength);
       EXPECT_EQ(packet.timestampA, kUnwrittenTimestamp);
       EXPECT_EQ(d->nextFrame, 0u);
     },
     {}},
    // Positions from 2 GiB to 4 GiB are 32-bit offsets with a high word of 0.
    {"FramesPast2GiBSeekWithAHighWordOf0", 0,
     [](APEDemuxer* d) {
       SeekToTime(d, 16000001, 0, 0);
       Read(d);
       SeekToTime(d, 32000000, 0, 0);
       Read(d);
     },
     {"seek 2147483648 start", "read 1073741824", "seek 3221225472 start", "read 4000"}, false, FramesPast2GiB},
    {"SeekToTimeMakesNoAccess", 0, [](APEDemuxer* d) { SeekToTime(d, 20000000, 0, 0); }, {}},
    {"ReadAfterSeekStartsAtTheChosenFrame", 0,
     [](APEDemuxer* d) {
       SeekToTime(d, 20000000, 0, 0);
       Read(d);
     },
     {"seek 1088 start", "read 1000"}},
    {"GetMaxPacketSizeMakesNoAccess", 0, [](APEDemuxer* d) { GetMaxPacketSize(d); }, {}},
    {"GetExtraDataWithTheHostsRecordMakesNoAccess", 0, [](APEDemuxer* d) { GetExtraData(d, 0); }, {}},
    {"GetExtraDataWithoutARecordParsesAgainFromTheStart", kFailMallocExtraData,
     [](APEDemuxer* d) {
       GetExtraData(d, 0);
       GetExtraData(d, 0);  // the same record again, with no access
     },
     kParseTrace},
    {"ReleaseMakesNoAccess", 0, [](APEDemuxer* d) { ReleaseDemuxer(d); }, {}, true},
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessSequence : public DemuxerTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(AccessSequence, MakesExactlyTheseAccesses) {
  const AccessCase& c = GetParam();
  MemoryStream s(c.fixture().Build());
  HostStubSetFailures(c.hostFailures);
  APEDemuxer* d = CreateDemuxer(s.AsHostStream(0xDEADBEEF), 0, 0, 0);
  HostStubSetFailures(0);
  ASSERT_NE(d, nullptr);
  EXPECT_THAT(s.Trace(), ElementsAreArray(kParseTrace));
  s.ClearLog();
  c.act(d);
  EXPECT_THAT(s.Trace(), ElementsAreArray(c.trace));
  if (c.releases) return;
  // A record that the module made is the host's to free.
  ExtraDataRecord* made = (c.hostFailures & kFailMallocExtraData) ? d->extraData : nullptr;
  ReleaseDemuxer(d);
  ModuleFree(made);
}

INSTANTIATE_TEST_SUITE_P(Demuxer, AccessSequence, ::testing::ValuesIn(kAccessCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The frame read lands in the host's buffer itself, behind the prefix.
uint8_t* readDestination = nullptr;
int32_t APE_CALL RecordingRead(void* handle, void* buffer, uint32_t size) {
  readDestination = static_cast<uint8_t*>(buffer);
  return MemoryStream::ReadCallback(handle, buffer, size);
}

TEST_F(DemuxerTest, FrameIsReadStraightIntoThePacketBuffer) {
  MemoryStream s(ThreeFrames().Build());
  HostStream block = s.AsHostStream();
  block.read = &RecordingRead;
  APEDemuxer* d = CreateDemuxer(block, 0, 0, 0);
  ASSERT_NE(d, nullptr);
  std::vector<uint8_t> buffer(2000);
  DemuxPacket packet{};
  packet.buffer = buffer.data();
  ASSERT_EQ(ReadPacket(d, &packet, 0), 1);
  EXPECT_EQ(readDestination, buffer.data() + 8);
  ReleaseDemuxer(d);
}

// ---------------------------------------------------------------------------
// Every packet of a stream

struct PacketsCase {
  const char* name;
  std::function<ApeFixture()> fixture;  // or a real file, whose packets are its facts' (support/samples.h):
  const char* sample;
  std::vector<PacketFacts> packets;
};

const PacketsCase kPacketsCases[] = {
    {"ThreeFrames", ThreeFrames, nullptr,
     {{73728, 0, 88, 1088}, {73728, 0, 1088, 2088}, {1000, 0, 2088, 3088}}},
    // Every packet but the last carries the bytes up to the next grid point
    // after the next frame's start; the last one ends where the stream does.
    {"OffGridFramesWithSkips", OffGridFrames, nullptr,
     {{73728, 0, 132, 10136}, {73728, 2, 10132, 20004}, {1000, 1, 20000, 24001}}},
    {"SingleFrame", [] { return ApeFixture::NewLayout(1, 1000); }, nullptr, {{1000, 0, 80, 1080}}},
    // The old layout sizes its last frame by four bytes per block, past the
    // end of the stream: the packet holds what the stream has.
    {"OldLayout", [] { return ApeFixture::OldLayout(3, 1000); }, nullptr,
     {{294912, 0, 44, 1044}, {294912, 0, 1044, 2044}, {1000, 0, 2044, 3044}}},
    {"RealThreeFramesEndingAtTheEndOfTheFile", nullptr, "mac-399.ape", {}},
    {"RealSingleFrameBeforeATag", nullptr, "single-frame.ape", {}},
    {"RealOldLayoutCutOffInItsFrame", nullptr, "mac-396-header-only.ape", {}},
};

void PrintTo(const PacketsCase& c, std::ostream* os) { *os << c.name; }

class EveryPacket : public DemuxerTest, public ::testing::WithParamInterface<PacketsCase> {};

TEST_P(EveryPacket, PrefixBytesTimestampsAndLength) {
  const PacketsCase& c = GetParam();
  Bytes bytes;
  if (c.sample != nullptr) {
    APE_SAMPLE_OR_SKIP(file, c.sample);
    bytes = file;
  } else {
    bytes = c.fixture().Build();
  }
  const std::vector<PacketFacts>& packets = c.sample != nullptr ? Sample(c.sample).packets : c.packets;
  Opened o(bytes);
  ASSERT_NE(o.demuxer, nullptr);
  const uint64_t allocations = counting_memory::TotalAllocations();
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const PacketFacts& e = packets[i];
    const Delivered p = Read(o.demuxer);
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.blocks, e.blocks);
    EXPECT_EQ(p.skip, e.skip);
    EXPECT_EQ(p.length, e.end - e.begin + 8);
    EXPECT_TRUE(p.data == Bytes(bytes.begin() + e.begin, bytes.begin() + e.end)) << "frame bytes differ";
    // Only the first packet after opening carries its timestamp.
    const int64_t timestamp = i == 0 ? 0 : -1;
    EXPECT_EQ(p.timestampA, timestamp);
    EXPECT_EQ(p.timestampB, timestamp);
  }
  EXPECT_EQ(o.demuxer->nextFrame, packets.size());
  // At the end: nothing is written and nothing moves, call after call.
  for (int again = 0; again < 2; ++again) {
    const Delivered end = Read(o.demuxer);
    EXPECT_EQ(end.result, 0);
    EXPECT_TRUE(WroteNoField(end));
    EXPECT_TRUE(end.bufferUntouched);
  }
  EXPECT_EQ(counting_memory::TotalAllocations(), allocations) << "reading packets allocated memory";
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryPacket, ::testing::ValuesIn(kPacketsCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DemuxerTest, FirstPacketAfterSeekCarriesTheTimestampOnce) {
  Opened o(ThreeFrames().Build());
  ASSERT_NE(o.demuxer, nullptr);
  Read(o.demuxer);
  // Two seeks with no packet between them: one packet with a timestamp.
  SeekToTime(o.demuxer, 0, 0, 0);
  EXPECT_EQ(SeekToTime(o.demuxer, 16000001, 0, 0), 16000000);
  Delivered p = Read(o.demuxer);
  EXPECT_EQ(p.data[0], 2);
  EXPECT_EQ(p.timestampA, 16000000);
  EXPECT_EQ(p.timestampB, 16000000);
  p = Read(o.demuxer);
  EXPECT_EQ(p.data[0], 3);
  EXPECT_EQ(p.timestampA, -1);
  EXPECT_EQ(p.timestampB, -1);
  // After the last packet a seek to 0 starts over with frame 0.
  EXPECT_EQ(Read(o.demuxer).result, 0);
  EXPECT_EQ(SeekToTime(o.demuxer, 0, 0, 0), 0);
  p = Read(o.demuxer);
  EXPECT_EQ(p.data[0], 1);
  EXPECT_EQ(p.timestampA, 0);
}

// The position is kept twice, as the demuxer's nextFrame and as its stream
// info's currentFrame: every operation that moves it, or must keep it, leaves
// the two the same. (The other tests look at nextFrame alone.)
TEST_F(DemuxerTest, PositionIsTheSameInTheDemuxerAndItsStreamInfo) {
  Opened o(ThreeFrames().Build(), kFailMallocExtraData);
  ASSERT_NE(o.demuxer, nullptr);
  auto expectAt = [&o](uint32_t frame, const char* after) {
    EXPECT_EQ(o.demuxer->nextFrame, frame) << "after " << after;
    EXPECT_EQ(o.demuxer->streamInfo->currentFrame, frame) << "after " << after;
  };
  expectAt(0, "opening");
  ASSERT_EQ(Read(o.demuxer).result, 1);
  expectAt(1, "a packet");
  SeekToTime(o.demuxer, 32000000, 0, 0);
  expectAt(2, "a seek");
  o.stream.FaultRead(1, 0);
  ASSERT_EQ(Read(o.demuxer).result, 0);
  expectAt(2, "a read that failed");
  SeekToTime(o.demuxer, 16000001, 0, 0);
  expectAt(1, "a seek back");
  ASSERT_NE(o.ExtraData(), nullptr);
  expectAt(1, "the re-parse of GetExtraData");
  ASSERT_EQ(Read(o.demuxer).result, 1);
  ASSERT_EQ(Read(o.demuxer).result, 1);
  expectAt(3, "the last packet");
  ASSERT_EQ(Read(o.demuxer).result, 0);
  expectAt(3, "a read past the end");
}

// ---------------------------------------------------------------------------
// Seek targets

struct SeekCase {
  const char* name;
  uint32_t frames;
  int16_t version;  // the old layout gives 64,000,000 ticks per frame, the new 16,000,000 here
  int64_t target;
  uint32_t chosen;
  int64_t returned;
};

const SeekCase kSeekCases[] = {
    {"FiveFramesZero", 5, 3960, 0, 0, 0},
    {"FiveFramesInsideFrameZero", 5, 3960, 1, 0, 0},
    {"FiveFramesBoundaryOfFrameOneLandsOnFrameZero", 5, 3960, 64000000, 0, 0},
    {"FiveFramesJustPastABoundary", 5, 3960, 64000001, 1, 64000000},
    {"FiveFramesBoundaryOfFrameTwo", 5, 3960, 128000000, 1, 64000000},
    {"FiveFramesJustBeforeTheLast", 5, 3960, 255999999, 3, 192000000},
    {"FiveFramesLastTimestamp", 5, 3960, 256000000, 4, 256000000},
    {"FiveFramesBeyondTheEnd", 5, 3960, 999999999999, 4, 256000000},
    {"FiveFramesLargestTarget", 5, 3960, INT64_MAX, 4, 256000000},
    {"FiveFramesBelowZeroLandsOnFrameZero", 5, 3960, -1, 0, 0},
    {"FiveFramesSmallestTarget", 5, 3960, INT64_MIN, 0, 0},
    {"TwoFramesLastTimestampChoosesTheLast", 2, 3990, 16000000, 1, 16000000},
    {"TwoFramesJustBeforeIt", 2, 3990, 15999999, 0, 0},
    {"TwoFramesBelowZero", 2, 3990, -16000000, 0, 0},
    {"SingleFrameZero", 1, 3990, 0, 0, 0},
    {"SingleFrameAnyTarget", 1, 3990, 1000000000000, 0, 0},
    {"SingleFrameBelowZero", 1, 3990, -1, 0, 0},
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekTargets : public DemuxerTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekTargets, ChooseTheFrameAndDeliverItNext) {
  const SeekCase& c = GetParam();
  ApeFixture f = c.version < 3980 ? ApeFixture::OldLayout(c.frames, 1000) : ApeFixture::NewLayout(c.frames, 1000);
  Opened o(f.Build());
  ASSERT_NE(o.demuxer, nullptr);
  Read(o.demuxer);  // the position before the seek does not matter
  EXPECT_EQ(SeekToTime(o.demuxer, c.target, 0xFFFFFFFF, 0xFFFFFFFF), c.returned);
  EXPECT_EQ(o.demuxer->nextFrame, c.chosen);
  const Delivered p = Read(o.demuxer);
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(p.data[0], c.chosen + 1) << "the next packet is the chosen frame";
  EXPECT_EQ(p.timestampA, c.returned);
  EXPECT_EQ(p.timestampB, c.returned);
  if (c.chosen + 1 < c.frames) {
    EXPECT_EQ(Read(o.demuxer).timestampA, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Demuxer, SeekTargets, ::testing::ValuesIn(kSeekCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Short reads

struct ReadFaultCase {
  const char* name;
  uint32_t frames;  // of 1000 bytes each
  uint32_t frame;   // the frame whose read goes wrong
  int32_t deliver;  // what that read stores or returns, or with |reportsMore| how many bytes more it reports
  bool delivered;   // whether the packet is delivered all the same
  bool reportsMore = false;  // the read stores the whole frame and reports more bytes than asked
};

const ReadFaultCase kReadFaultCases[] = {
    {"FirstFrameOneByteShort", 3, 0, 999, false},
    {"FirstFrameNothing", 3, 0, 0, false},
    {"FirstFrameFails", 3, 0, -1, false},
    {"MiddleFrameOneByte", 3, 1, 1, false},
    // The last frame's size may be an upper bound: a stream that ends inside
    // it has delivered the frame.
    {"LastFrameOneByteShort", 3, 2, 999, true},
    {"LastFrameOneByte", 3, 2, 1, true},
    {"LastFrameNothing", 3, 2, 0, false},
    {"LastFrameFails", 3, 2, -1, false},
    {"OnlyFrameHalf", 1, 0, 500, true},
    {"OnlyFrameNothing", 1, 0, 0, false},
    // A host that reports more than it was asked for delivered the frame:
    // the packet's length counts the frame's size, no more.
    {"MiddleFrameReportsOneByteMore", 3, 1, 1, true, true},
};

void PrintTo(const ReadFaultCase& c, std::ostream* os) { *os << c.name; }

class ReadFault : public DemuxerTest, public ::testing::WithParamInterface<ReadFaultCase> {};

TEST_P(ReadFault, FailsAndRetriesOrDelivers) {
  const ReadFaultCase& c = GetParam();
  Opened o(ApeFixture::NewLayout(c.frames, 1000).Build());
  ASSERT_NE(o.demuxer, nullptr);
  for (uint32_t i = 0; i < c.frame; ++i) ASSERT_EQ(Read(o.demuxer).result, 1);
  const int64_t timestamp = c.frame == 0 ? 0 : -1;

  if (c.reportsMore) {
    o.stream.ReportMore(1, static_cast<uint32_t>(c.deliver));
  } else {
    o.stream.FaultRead(1, c.deliver);
  }
  const Delivered p = Read(o.demuxer);
  if (c.delivered) {
    const uint32_t bytes = c.reportsMore ? 1000 : static_cast<uint32_t>(c.deliver);
    ASSERT_EQ(p.result, 1);
    EXPECT_EQ(p.length, bytes + 8);
    EXPECT_EQ(p.data, Bytes(bytes, static_cast<uint8_t>(c.frame + 1)));
    EXPECT_EQ(p.timestampA, timestamp);
    EXPECT_EQ(o.demuxer->nextFrame, c.frame + 1);
    if (c.frame + 1 == c.frames) {
      EXPECT_EQ(Read(o.demuxer).result, 0) << "that was the last frame";
    }
    return;
  }
  EXPECT_EQ(p.result, 0);
  EXPECT_TRUE(WroteNoField(p));
  EXPECT_EQ(o.demuxer->nextFrame, c.frame);
  // The next call gets the whole frame and delivers that same frame, with
  // the timestamp if one was pending.
  const Delivered retry = Read(o.demuxer);
  ASSERT_EQ(retry.result, 1);
  EXPECT_EQ(retry.length, 1008u);
  EXPECT_EQ(retry.data[0], c.frame + 1);
  EXPECT_EQ(retry.timestampA, timestamp);
  EXPECT_EQ(retry.timestampB, timestamp);
}

INSTANTIATE_TEST_SUITE_P(Demuxer, ReadFault, ::testing::ValuesIn(kReadFaultCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Extra data and packet size

TEST_F(DemuxerTest, GetExtraDataReturnsTheHostsRecord) {
  Opened o(ThreeFrames().Build());
  ASSERT_NE(o.demuxer, nullptr);
  HostStubCall call{};
  ASSERT_EQ(HostStubGetCall(0, &call), 1);
  ASSERT_EQ(call.function, kStubMallocExtraData);
  o.stream.ClearLog();
  ExtraDataRecord* record = GetExtraData(o.demuxer, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record), call.result);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->length, 6u);
  const auto* b = static_cast<const uint8_t*>(record->data);
  EXPECT_THAT(std::vector<uint8_t>(b, b + 6), ElementsAre(0x96, 0x0F, 0xD0, 0x07, 0x00, 0x00));
  EXPECT_EQ(GetExtraData(o.demuxer, 0), record);
  EXPECT_THAT(o.stream.Trace(), IsEmpty());
}

TEST_F(DemuxerTest, GetExtraDataMakesAZeroedRecordWhenTheHostGaveNone) {
  Opened o(ThreeFrames().Build(), kFailMallocExtraData);
  ASSERT_NE(o.demuxer, nullptr);
  o.stream.ClearLog();
  ExtraDataRecord* record = o.ExtraData();
  ASSERT_NE(record, nullptr);
  EXPECT_THAT(o.stream.Trace(), ElementsAreArray(kParseTrace));
  EXPECT_EQ(record->length, 6u);
  ASSERT_NE(record->data, nullptr);
  const auto* b = static_cast<const uint8_t*>(record->data);
  EXPECT_THAT(std::vector<uint8_t>(b, b + 6), ElementsAre(0x96, 0x0F, 0xD0, 0x07, 0x00, 0x00));
  for (uint32_t w : record->words1to7) EXPECT_EQ(w, 0u);
  for (uint32_t w : record->words9to15) EXPECT_EQ(w, 0u);
  o.stream.ClearLog();
  EXPECT_EQ(GetExtraData(o.demuxer, 0), record);
  EXPECT_THAT(o.stream.Trace(), IsEmpty());
}

// The re-parse builds the tables anew and puts the position back: the
// packets are those of a demuxer that never re-parsed, wherever it happens.
TEST_F(DemuxerTest, ReparseLeavesThePacketsAsTheyWere) {
  const Bytes bytes = OffGridFrames().Build();
  Opened reference(bytes);
  ASSERT_NE(reference.demuxer, nullptr);
  const std::vector<Delivered> want = ReadAll(reference.demuxer);
  ASSERT_EQ(want.size(), 3u);
  for (size_t before = 0; before <= want.size(); ++before) {
    SCOPED_TRACE("re-parse after " + std::to_string(before) + " packets");
    Opened o(bytes, kFailMallocExtraData);
    ASSERT_NE(o.demuxer, nullptr);
    std::vector<Delivered> got;
    for (size_t i = 0; i < before; ++i) got.push_back(Read(o.demuxer));
    ASSERT_NE(o.ExtraData(), nullptr);
    EXPECT_EQ(o.demuxer->nextFrame, before);
    for (const Delivered& p : ReadAll(o.demuxer)) got.push_back(p);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].blocks, want[i].blocks);
      EXPECT_EQ(got[i].skip, want[i].skip);
      EXPECT_EQ(got[i].length, want[i].length);
      EXPECT_EQ(got[i].timestampA, want[i].timestampA);
      EXPECT_EQ(got[i].timestampB, want[i].timestampB);
      EXPECT_TRUE(got[i].data == want[i].data);
    }
  }
}

struct PacketSizeCase {
  const char* name;
  std::vector<uint32_t> frameBytes;
  uint32_t largest;
};

TEST_F(DemuxerTest, GetMaxPacketSizeIsTheLargestFramePlusThePrefix) {
  const PacketSizeCase cases[] = {
      {"SizesOf4096_8192_1028", {4096, 8192, 1028}, 8200},
      {"LastFrameLargest", {4, 4, 100}, 108},
  };
  for (const PacketSizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ApeFixture f;
    for (uint32_t n : c.frameBytes) f.frames.push_back(Bytes(n, 7));
    Opened o(f.Build());
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_EQ(GetMaxPacketSize(o.demuxer), c.largest);
    Read(o.demuxer);
    EXPECT_EQ(GetMaxPacketSize(o.demuxer), c.largest) << "the position plays no part";
  }
  Opened offGrid(OffGridFrames().Build());
  EXPECT_EQ(GetMaxPacketSize(offGrid.demuxer), 10012u);
}

// ---------------------------------------------------------------------------
// Creation, release and the failure values

TEST_F(DemuxerTest, CreationStoresCreateParamAndIgnoresTheUnreadWords) {
  const Bytes bytes = ThreeFrames().Build();
  MemoryStream a(bytes), b(bytes);
  APEDemuxer* x = CreateDemuxer(a.AsHostStream(), 0, 0, 0);
  APEDemuxer* y = CreateDemuxer(b.AsHostStream(0xFFFFFFFF), 0xFFFFFFFF, 0x12345678, 0xFFFFFFFF);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->createParam, 0x12345678u);
  EXPECT_EQ(y->isOpen, 1u);
  EXPECT_EQ(y->nextFrame, 0u);
  EXPECT_EQ(y->timestampsPending, 1u);
  EXPECT_EQ(a.Trace(), b.Trace());
  const std::vector<Delivered> px = ReadAll(x), py = ReadAll(y);
  ASSERT_EQ(px.size(), py.size());
  for (size_t i = 0; i < px.size(); ++i) EXPECT_TRUE(px[i].data == py[i].data);
  ReleaseDemuxer(x);
  ReleaseDemuxer(y);
}

int callbackCalls = 0;
int32_t APE_CALL CountingRead(void*, void*, uint32_t) { return ++callbackCalls, 0; }
int32_t APE_CALL CountingSeek(void*, uint32_t, int32_t, int32_t) { return ++callbackCalls, 0; }

TEST_F(DemuxerTest, ZeroHandleFailsBeforeAnythingElse) {
  callbackCalls = 0;
  HostStream block{};
  block.read = &CountingRead;
  block.seek = &CountingSeek;
  const uint64_t allocations = counting_memory::TotalAllocations();
  EXPECT_EQ(CreateDemuxer(block, 0, 0, 0), nullptr);
  EXPECT_EQ(callbackCalls, 0);
  EXPECT_EQ(HostStubCallCount(), 0u);
  EXPECT_EQ(counting_memory::TotalAllocations(), allocations);
}

TEST_F(DemuxerTest, StreamsThatDoNotParseCreateNothing) {
  Bytes badSignature = ThreeFrames().Build();
  badSignature[0] = 'X';
  ApeFixture oldVersion = ThreeFrames();
  oldVersion.version = 3949;
  for (const Bytes& bytes : {badSignature, oldVersion.Build(), Bytes{}}) {
    MemoryStream s(bytes);
    EXPECT_EQ(CreateDemuxer(s.AsHostStream(), 0, 0, 0), nullptr);
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
  }
}

TEST_F(DemuxerTest, NullDemuxerYieldsTheFailureValues) {
  std::vector<uint8_t> buffer(16, kUnwrittenByte);
  DemuxPacket packet{};
  packet.buffer = buffer.data();
  EXPECT_EQ(GetMaxPacketSize(nullptr), 0u);
  EXPECT_EQ(ReadPacket(nullptr, &packet, 0), 0);
  EXPECT_EQ(SeekToTime(nullptr, 5, 0, 0), 0);
  EXPECT_EQ(GetExtraData(nullptr, 0), nullptr);
  ReleaseDemuxer(nullptr);
  EXPECT_EQ(buffer, std::vector<uint8_t>(16, kUnwrittenByte));
  EXPECT_EQ(OpenStream(nullptr, HostStream{}, 0), 0);
  FreeStreamInfo(nullptr);
  EXPECT_EQ(HostStubCallCount(), 0u);
}

// Demuxers that are not open: never opened, and closed by FreeStreamInfo.
TEST_F(DemuxerTest, DemuxerNotOpenYieldsTheFailureValues) {
  MemoryStream s(ThreeFrames().Build());
  APEDemuxer* closed = CreateDemuxer(s.AsHostStream(), 0, 0, 0);
  ASSERT_NE(closed, nullptr);
  FreeStreamInfo(closed);
  EXPECT_EQ(closed->streamInfo, nullptr);
  EXPECT_EQ(closed->stream.handle, nullptr);
  EXPECT_EQ(counting_memory::LiveBlocks(), 1u) << "only the object itself is left";
  APEDemuxer* fresh = new APEDemuxer;
  ASSERT_NE(fresh, nullptr);
  s.ClearLog();
  for (APEDemuxer* d : {fresh, closed}) {
    EXPECT_EQ(GetMaxPacketSize(d), 0xFFFFFFFFu);
    const Delivered p = Read(d);
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(WroteNoField(p));
    EXPECT_TRUE(p.bufferUntouched);
    EXPECT_EQ(SeekToTime(d, 1000, 0, 0), 0);
    EXPECT_EQ(GetExtraData(d, 0), nullptr);
    ReleaseDemuxer(d);
  }
  EXPECT_THAT(s.Trace(), IsEmpty());
}

// A stream of no frames opens, and has nothing to deliver or seek to.
TEST_F(DemuxerTest, EmptyStreamOpensWithNothingToDeliver) {
  for (uint32_t hostFailures : {0u, static_cast<uint32_t>(kFailMallocExtraData)}) {
    Opened o(ApeFixture::NewLayout(0, 0).Build(), hostFailures);
    ASSERT_NE(o.demuxer, nullptr);
    EXPECT_EQ(GetMaxPacketSize(o.demuxer), 0u);
    const Delivered p = Read(o.demuxer);
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(WroteNoField(p));
    EXPECT_TRUE(p.bufferUntouched);
    for (int64_t target : {INT64_MIN, int64_t{-1}, int64_t{0}, int64_t{1}, INT64_MAX}) {
      EXPECT_EQ(SeekToTime(o.demuxer, target, 0, 0), 0);
    }
    ExtraDataRecord* record = o.ExtraData();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->length, 6u);
    EXPECT_EQ(Read(o.demuxer).result, 0);
  }
}

// A re-parse that fails still hands out the record, and leaves a demuxer
// that delivers nothing rather than one that reads a table that is gone.
struct FailedReparseCase {
  const char* name;
  std::function<void(Opened&)> arrange;
};

const FailedReparseCase kFailedReparseCases[] = {
    {"StreamNoLongerReadsAsItDid", [](Opened& o) { o.stream.EndAt(3); }},
    // The frame table is built by then; the seek table's last entry is cut.
    {"SeekTableCutShort", [](Opened& o) { o.stream.EndAt(86); }},
    {"FrameTableNotAllocated", [](Opened&) { counting_memory::FailAllocation(2); }},
    {"SeekTableNotAllocated", [](Opened&) { counting_memory::FailAllocation(3); }},
    {"NoExtraDataBuffer", [](Opened&) { HostStubSetFailures(kFailKXMalloc); }},
};

void PrintTo(const FailedReparseCase& c, std::ostream* os) { *os << c.name; }

class FailedReparse : public DemuxerTest, public ::testing::WithParamInterface<FailedReparseCase> {};

TEST_P(FailedReparse, RecordReturnedAndNothingDelivered) {
  for (int before = 0; before <= 1; ++before) {
    SCOPED_TRACE(before ? "after a packet" : "before any packet");
    Opened o(ThreeFrames().Build(), kFailMallocExtraData);
    ASSERT_NE(o.demuxer, nullptr);
    if (before) {
      ASSERT_EQ(Read(o.demuxer).result, 1);
    }
    GetParam().arrange(o);
    ExtraDataRecord* record = o.ExtraData();
    counting_memory::FailAllocation(0);
    HostStubSetFailures(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(o.demuxer->streamInfo->frames, nullptr);
    EXPECT_EQ(o.demuxer->streamInfo->seekTable, nullptr);

    o.stream.ClearLog();
    const Delivered p = Read(o.demuxer);
    EXPECT_EQ(p.result, 0);
    EXPECT_TRUE(WroteNoField(p));
    EXPECT_EQ(SeekToTime(o.demuxer, 0, 0, 0), 0);
    EXPECT_EQ(SeekToTime(o.demuxer, INT64_MAX, 0, 0), 0);
    EXPECT_EQ(Read(o.demuxer).result, 0);
    EXPECT_EQ(GetMaxPacketSize(o.demuxer), 0u);
    EXPECT_EQ(GetExtraData(o.demuxer, 0), record);
    EXPECT_THAT(o.stream.Trace(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Demuxer, FailedReparse, ::testing::ValuesIn(kFailedReparseCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Allocation failure at every allocation point

TEST_F(DemuxerTest, CreateDemuxerFailsCleanlyAtEveryAllocation) {
  for (uint32_t hostFailures : {0u, static_cast<uint32_t>(kFailMallocExtraData)}) {
    const Bytes bytes = ThreeFrames().Build();
    uint64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k));
      MemoryStream s(bytes);
      HostStubSetFailures(hostFailures);
      counting_memory::FailAllocation(k);
      APEDemuxer* d = CreateDemuxer(s.AsHostStream(), 0, 0, 0);
      counting_memory::FailAllocation(0);
      HostStubSetFailures(0);
      if (d != nullptr) {
        EXPECT_EQ(Read(d).result, 1);
        ReleaseDemuxer(d);
        break;
      }
      EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
      if (k == 1) {
        EXPECT_THAT(s.Trace(), IsEmpty()) << "the demuxer is allocated before any access";
      }
      ASSERT_LT(k, 10u);
    }
    EXPECT_EQ(k, 5u) << "the demuxer, its stream info, the frame table and the seek table";
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
  }
}

TEST_F(DemuxerTest, GetExtraDataFailsCleanlyAtEveryAllocation) {
  const Bytes bytes = ThreeFrames().Build();
  // One attempt with the k-th allocation of GetExtraData failing; true once
  // nothing failed.
  auto attempt = [&bytes](uint64_t k) {
    Opened o(bytes, kFailMallocExtraData);
    EXPECT_NE(o.demuxer, nullptr);
    if (o.demuxer == nullptr) return true;
    counting_memory::FailAllocation(k);
    ExtraDataRecord* record = o.ExtraData();
    counting_memory::FailAllocation(0);
    if (k == 1) {
      // The record itself: null, and the demuxer is as it was.
      EXPECT_EQ(record, nullptr);
      EXPECT_EQ(o.demuxer->extraData, nullptr);
      EXPECT_EQ(Read(o.demuxer).length, 1008u);
      EXPECT_NE(o.ExtraData(), nullptr) << "a later call may succeed";
      EXPECT_EQ(ReadAll(o.demuxer).size(), 2u);
      return false;
    }
    // Past the record, the record is returned whatever happens.
    EXPECT_NE(record, nullptr);
    if (o.demuxer->streamInfo->frames != nullptr) {
      EXPECT_EQ(ReadAll(o.demuxer).size(), 3u);
      return true;
    }
    EXPECT_EQ(Read(o.demuxer).result, 0);
    return false;
  };
  uint64_t k = 1;
  for (; k < 10; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    const bool done = attempt(k);
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
    if (done) break;
  }
  EXPECT_EQ(k, 4u) << "the record, the frame table and the seek table";
}

// ---------------------------------------------------------------------------
// Real files that do not open

TEST_F(DemuxerTest, RealFilesThatDoNotOpen) {
  for (const SampleFacts& f : AllSamples()) {
    if (f.taken()) continue;
    SCOPED_TRACE(f.file);
    APE_SAMPLE_OR_SKIP(bytes, f.file);
    MemoryStream s(bytes);
    EXPECT_EQ(CreateDemuxer(s.AsHostStream(), 0, 0, 0), nullptr);
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
  }
}

}  // namespace
