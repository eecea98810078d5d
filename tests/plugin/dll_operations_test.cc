// The operations of ape_demux.dll called as the host calls them: through
// their registration slots, with their exact argument words pushed, and the
// stack pointer compared before and after every call; the module calling
// this program's stdcall stream callbacks and the stand-in MediaInfo.dll.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ape/byte_reader.h"
#include "tests/plugin/dll_host.h"
#include "tests/plugin/word_call.h"
#include "support/ape_fixture.h"
#include "support/memory_stream.h"
#include "support/samples.h"

namespace {

// Functions of the wrong shape for three argument words, to show that the
// stack comparison catches them.
int32_t __stdcall StdcallThree(uint32_t a, uint32_t b, uint32_t c) { return static_cast<int32_t>(a + b + c); }
// A cdecl callee leaves its argument words for the caller to remove, so after three pushed words
// the stack pointer sits 12 bytes below where it stood before the push.
int32_t __cdecl CdeclThree(uint32_t a, uint32_t b, uint32_t c) { return static_cast<int32_t>(a + b + c); }
int32_t __stdcall StdcallTwo(uint32_t a, uint32_t b) { return static_cast<int32_t>(a + b); }
// The fourth parameter is unnamed and never read, because the test pushes only three words. It is
// there to make the callee remove 16 bytes instead of 12.
int32_t __stdcall StdcallFour(uint32_t a, uint32_t b, uint32_t c, uint32_t) { return static_cast<int32_t>(a + b + c); }

TEST(WordCall, CatchesACalleeThatRemovesTheWrongNumberOfWords) {
  struct {
    const char* name;
    const void* function;
    // Stack pointer after the call minus its value before the words were pushed. Three pushed
    // words are 12 bytes, so removing 8 leaves -4 and removing 16 gives +4.
    int32_t espDelta;
  } const cases[] = {
      {"stdcall, three words", reinterpret_cast<const void*>(&StdcallThree), 0},
      {"cdecl: removes none", reinterpret_cast<const void*>(&CdeclThree), -12},
      {"stdcall, two words: one left", reinterpret_cast<const void*>(&StdcallTwo), -4},
      {"stdcall, four words: one too many", reinterpret_cast<const void*>(&StdcallFour), 4},
  };
  for (const auto& c : cases) {
    // The difference must come out the same from every starting alignment, since the Operations
    // fixture below varies the alignment from call to call.
    for (uint32_t misalign : {0u, 4u, 8u, 12u}) {
      const WordCall call = CallWithWords(c.function, {1, 20, 300}, misalign);
      EXPECT_EQ(call.espDelta, c.espDelta) << c.name << ", misalign " << misalign;
    }
  }
  // 1, 20 and 300 fill separate decimal digits, so 321 shows that each word arrived exactly once.
  EXPECT_EQ(CallWithWords(reinterpret_cast<const void*>(&StdcallThree), {1, 20, 300}).Low(), 321u);
}

// The host's callbacks, declared stdcall here and not through the module's
// macro, over an in-memory stream.
int32_t __stdcall HostRead(void* handle, void* buffer, uint32_t size) {
  return MemoryStream::ReadCallback(handle, buffer, size);
}
int32_t __stdcall HostSeek(void* handle, uint32_t offsetLow, int32_t offsetHigh, int32_t origin) {
  return MemoryStream::SeekCallback(handle, offsetLow, offsetHigh, origin);
}

// The eight words of the host's stream block; the five reserved words carry
// values that the module must pass along and ignore.
std::vector<uint32_t> BlockWords(MemoryStream* stream) {
  // The order is the contract: handle, read callback, seek callback, then the reserved words. The
  // null-handle test below relies on the handle being word 0.
  return {Word(stream),
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&HostRead)),
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&HostSeek)),
          0xDEADBEEF,
          0xFFFFFFFF,
          0x80000000,
          0x00000001,
          0x12345678};
}

int64_t Int64At(const uint8_t* at) {
  int64_t value;
  // Copied bytewise because the value sits at an offset in a plain byte array, which need not be
  // aligned for a 64-bit type.
  std::memcpy(&value, at, 8);
  return value;
}

double DoubleAt(const uint8_t* at) {
  double value;
  std::memcpy(&value, at, 8);
  return value;
}

// The host's packet record, 64 bytes of which the module may touch bytes 16
// to 39 only; the rest keeps the fill.
constexpr uint8_t kFill = 0xA5;

// The record names its output buffer by address, so a copied Packet would still point at the
// buffer of the one it was copied from. The buffer must not be resized after construction either.
struct Packet {
  explicit Packet(uint32_t capacity) : buffer(capacity) {
    std::memset(record, kFill, sizeof record);
    const uint32_t address = Word(buffer.data());
    // The buffer address at byte 32 is the host's input to the read. The module writes the
    // timestamps at 16 and 24 and the length at 36.
    std::memcpy(record + 32, &address, 4);
  }
  int64_t timestampA() const { return Int64At(record + 16); }
  int64_t timestampB() const { return Int64At(record + 24); }
  uint32_t length() const { return LoadU32LE(record + 36); }
  // The buffer itself opens with two little-endian words, the block count and the skip. The frame
  // data starts at byte 8.
  uint32_t blockCount() const { return LoadU32LE(buffer.data()); }
  uint32_t skip() const { return LoadU32LE(buffer.data() + 4); }
  // Bytes 0 to 15 and 40 to 63 must still hold the fill. Bytes 32 to 35 lie in the module's range
  // but must still hold the buffer address, so they are compared separately.
  bool HostBytesKept() const {
    for (size_t i = 0; i < sizeof record; ++i) {
      if ((i < 16 || i >= 40) && record[i] != kFill) return false;
    }
    return LoadU32LE(record + 32) == Word(buffer.data());
  }

  uint8_t record[64];
  std::vector<uint8_t> buffer;
};

class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m.module, nullptr) << "LoadLibrary of " << kModuleFile << " failed";
    m.reset();
  }
  void TearDown() override { m.reset(); }

  // One call through |function| with |words|; every call must leave the
  // stack as it found it. The stack is misaligned in turn by 0 to 12 bytes.
  uint64_t Call(const char* what, const void* function, const std::vector<uint32_t>& words) {
    // Successive calls use offsets 0, 4, 8, 12 and then 0 again. GoogleTest builds a new fixture
    // for each test, so every test starts from 0.
    const WordCall call = CallWithWords(function, words, 4 * (calls_++ % 4));
    EXPECT_EQ(call.espDelta, 0) << what << " with " << words.size() << " words";
    // All 64 bits are returned, but only Seek uses them all. The helpers for 32-bit results cut
    // off the upper half, which means nothing for those functions.
    return call.result;
  }

  uint32_t Create(MemoryStream* stream, uint32_t createParam = 0x22222222) {
    std::vector<uint32_t> words = BlockWords(stream);
    // The stream block is passed by value, so its eight words come first and three more follow,
    // eleven in all.
    words.insert(words.end(), {0x11111111, createParam, 0x33333333});
    return static_cast<uint32_t>(Call("CreateDemuxer", m.DemuxSlot(0), words));
  }
  uint32_t MaxPacketSize(uint32_t demuxer) {
    return static_cast<uint32_t>(Call("GetMaxPacketSize", m.DemuxSlot(1), {demuxer}));
  }
  uint32_t Read(uint32_t demuxer, Packet* packet) {
    return static_cast<uint32_t>(Call("ReadPacket", m.DemuxSlot(2), {demuxer, Word(packet->record), 0x44444444}));
  }
  int64_t Seek(uint32_t demuxer, int64_t target) {
    // Made unsigned before the split so that shifting a negative target is well defined: -1
    // becomes two words of 0xFFFFFFFF.
    const auto t = static_cast<uint64_t>(target);
    return static_cast<int64_t>(Call("SeekToTime", m.DemuxSlot(3),
                                     {demuxer, static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32),
                                      0x55555555, 0x66666666}));
  }
  void Release(uint32_t demuxer) { Call("ReleaseDemuxer", m.DemuxSlot(4), {demuxer}); }
  uint32_t ExtraData(uint32_t demuxer) {
    return static_cast<uint32_t>(Call("GetExtraData", m.DemuxSlot(5), {demuxer, 0x77777777}));
  }
  const uint8_t* Probe(MemoryStream* stream) {
    return reinterpret_cast<const uint8_t*>(
        static_cast<uintptr_t>(Call("ProbeFileInfo", m.Probe(), BlockWords(stream))));
  }

  const LoadedModule& m = Module();

 private:
  uint32_t calls_ = 0;
};

// Frames of 73,728 blocks last 16,000,000 ticks each.
constexpr int64_t kFrameTicks = 16000000;

TEST_F(Operations, DemuxerThroughItsSlotsCallingTheHostsCallbacks) {
  ApeFixture f = ApeFixture::NewLayout(3, 64);
  f.frames[2].resize(40, 3);
  MemoryStream s(f.Build());
  const uint32_t demuxer = Create(&s);
  ASSERT_NE(demuxer, 0u);
  // The three closing four-byte reads match the three frames of this fixture; the old-layout test
  // below has two frames and ends in two.
  EXPECT_EQ(s.Trace(), (std::vector<std::string>{"seek 0 start", "read 4", "read 2", "read 30", "read 16",
                                                 "read 24", "read 4", "read 4", "read 4"}));
  // The largest frame, 64 bytes, plus the two words ahead of the data. This is why the packets
  // below are given 72 bytes.
  EXPECT_EQ(MaxPacketSize(demuxer), 64u + 8u);

  const uint32_t firstFrame = f.FirstFramePosition();
  struct {
    uint32_t blocks;
    // Only the first packet after creation or a seek carries a real timestamp; those that follow
    // in sequence carry -1.
    int64_t timestamp;
    uint32_t position;
    uint32_t size;
    uint8_t fill;
  } const packets[] = {{73728, 0, firstFrame, 64, 1}, {73728, -1, firstFrame + 64, 64, 2},
                       {1000, -1, firstFrame + 128, 40, 3}};
  for (const auto& p : packets) {
    SCOPED_TRACE(p.position);
    Packet packet(72);
    // Clearing the log first limits the trace to this packet, which must cost exactly one seek and
    // one read.
    s.ClearLog();
    ASSERT_EQ(Read(demuxer, &packet), 1u);
    EXPECT_EQ(s.Trace(), (std::vector<std::string>{"seek " + std::to_string(p.position) + " start",
                                                   "read " + std::to_string(p.size)}));
    EXPECT_EQ(packet.blockCount(), p.blocks);
    EXPECT_EQ(packet.skip(), 0u);
    EXPECT_EQ(packet.timestampA(), p.timestamp);
    EXPECT_EQ(packet.timestampB(), p.timestamp);
    EXPECT_EQ(packet.length(), p.size + 8);
    EXPECT_EQ(std::vector<uint8_t>(packet.buffer.begin() + 8, packet.buffer.begin() + 8 + p.size),
              std::vector<uint8_t>(p.size, p.fill));
    EXPECT_TRUE(packet.HostBytesKept());
  }
  Packet end(72);
  // Reading past the last frame gives 0. The seeks below then show that the demuxer can still be
  // used after its end was reached.
  EXPECT_EQ(Read(demuxer, &end), 0u);

  // The 64-bit target and result travel low word first, in two words each.
  struct {
    int64_t target;
    int64_t chosen;
  } const seeks[] = {{kFrameTicks + 1, kFrameTicks},
                     {int64_t{1} << 32, 2 * kFrameTicks},
                     {-1, 0},
                     {2 * kFrameTicks, 2 * kFrameTicks}};
  for (const auto& k : seeks) {
    EXPECT_EQ(Seek(demuxer, k.target), k.chosen) << k.target;
    Packet packet(72);
    ASSERT_EQ(Read(demuxer, &packet), 1u);
    // The packet after a seek must carry the chosen frame's time, not the requested target and not
    // -1.
    EXPECT_EQ(packet.timestampA(), k.chosen);
    EXPECT_EQ(packet.timestampB(), k.chosen);
  }
  s.ClearLog();
  Release(demuxer);
  // Releasing the demuxer must not touch the host's stream.
  EXPECT_TRUE(s.log().empty());
}

TEST_F(Operations, OldLayoutSeeksFromTheCurrentPositionThroughTheCallback) {
  ApeFixture f = ApeFixture::OldLayout(2, 32);
  f.headerData = Bytes(12, 0xEE);
  MemoryStream s(f.Build());
  const uint32_t demuxer = Create(&s);
  ASSERT_NE(demuxer, 0u);
  // The 12 bytes of header data are skipped by a seek relative to the current position, so this
  // also checks that the origin argument reaches the callback.
  EXPECT_EQ(s.Trace(), (std::vector<std::string>{"seek 0 start", "read 4", "read 2", "read 26", "seek 12 current",
                                                 "read 4", "read 4"}));
  Release(demuxer);
}

TEST_F(Operations, NullDemuxerAndZeroHandleThroughEverySlot) {
  EXPECT_EQ(MaxPacketSize(0), 0u);
  Packet packet(16);
  EXPECT_EQ(Read(0, &packet), 0u);
  EXPECT_TRUE(packet.HostBytesKept());
  EXPECT_EQ(Seek(0, kFrameTicks), 0);
  EXPECT_EQ(ExtraData(0), 0u);
  // There is no result to compare here; what is checked is that Call finds the stack balanced.
  Release(0);

  MemoryStream s(ApeFixture::NewLayout(2, 16).Build());
  std::vector<uint32_t> zeroHandle = BlockWords(&s);
  zeroHandle[0] = 0;
  std::vector<uint32_t> createWords = zeroHandle;
  createWords.insert(createWords.end(), {0, 0, 0});
  EXPECT_EQ(static_cast<uint32_t>(Call("CreateDemuxer", m.DemuxSlot(0), createWords)), 0u);
  EXPECT_EQ(static_cast<uint32_t>(Call("ProbeFileInfo", m.Probe(), zeroHandle)), 0u);
  EXPECT_TRUE(s.log().empty());
  // The count runs from the reset in SetUp, so it covers every call in this test: none of them may
  // allocate anything from the host library.
  EXPECT_EQ(m.callCount(), 0u);
}

// The record from MallocExtraData, filled with a buffer from KXMalloc: the
// words at bytes 0 and 32 as the host reads them.
TEST_F(Operations, ExtraDataComesFromTheHostLibrary) {
  ApeFixture f = ApeFixture::NewLayout(2, 16);
  f.compressionLevel = 4000;
  f.formatFlags = 0x0020;
  MemoryStream s(f.Build());
  const uint32_t demuxer = Create(&s);
  ASSERT_NE(demuxer, 0u);
  const std::vector<HostStubCall> calls = m.Calls();
  // Both allocations happen while the demuxer is created, before the extra data is asked for:
  // first the record, then the six-byte buffer.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function, kStubMallocExtraData);
  EXPECT_EQ(calls[1].function, kStubKXMalloc);
  EXPECT_EQ(calls[1].args[0], 6u);

  const uint32_t record = ExtraData(demuxer);
  EXPECT_EQ(record, calls[0].result);
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record));
  EXPECT_EQ(LoadU32LE(bytes), calls[1].result);
  EXPECT_EQ(LoadU32LE(bytes + 32), 6u);
  const auto* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(LoadU32LE(bytes)));
  // The last four bytes are the fixture's values in little-endian order: 4000 is 0x0FA0, giving A0
  // 0F, and the flags 0x0020 give 20 00.
  EXPECT_EQ(std::vector<uint8_t>(data, data + 6), (std::vector<uint8_t>{0x96, 0x0F, 0xA0, 0x0F, 0x20, 0x00}));
  Release(demuxer);
}

TEST_F(Operations, ExtraDataRecordOfTheModulesOwnWhenTheHostGivesNone) {
  // Must be set before Create, because that is where the record is requested.
  m.setFailures(kFailMallocExtraData);
  MemoryStream s(ApeFixture::NewLayout(2, 16).Build());
  const uint32_t demuxer = Create(&s);
  ASSERT_NE(demuxer, 0u);
  const uint32_t record = ExtraData(demuxer);
  ASSERT_NE(record, 0u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record));
  EXPECT_NE(LoadU32LE(bytes), 0u);
  // Word 8 is byte 32, the size. Apart from it and the buffer address in word 0, the 64-byte
  // record must be zero.
  for (int word = 1; word < 16; ++word) EXPECT_EQ(LoadU32LE(bytes + 4 * word), word == 8 ? 6u : 0u) << word;
  // Asking again must return the same record, not a new one.
  EXPECT_EQ(ExtraData(demuxer), record);
  Release(demuxer);
}

// The probe's record as the host reads it: the offsets of the 32-bit layout,
// and the host library called with the argument words it expects.
TEST_F(Operations, ProbeFillsTheHostsRecordThroughItsSlot) {
  ApeFixture f = ApeFixture::NewLayout(10, 400000);
  f.finalFrameBlockCount = 73728;
  f.sampleRate = 48000;
  f.channelCount = 6;
  f.bitsPerSample = 24;
  MemoryStream s(f.Build());
  const uint8_t* info = Probe(&s);
  ASSERT_NE(info, nullptr);

  const std::vector<HostStubCall> calls = m.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function, kStubMFICreate);
  // The results form a chain: the created record is the first argument of the program call, and
  // that call's result is the first argument of the stream call.
  EXPECT_EQ(calls[0].result, Word(info));
  EXPECT_EQ(calls[1].function, kStubMFIAddProgram);
  EXPECT_EQ(calls[1].args[0], Word(info));
  EXPECT_EQ(calls[1].args[1], 1u);
  EXPECT_EQ(calls[1].args[2], 1u);
  EXPECT_EQ(calls[2].function, kStubMFIAddStream);
  EXPECT_EQ(calls[2].args[0], calls[1].result);
  EXPECT_EQ(calls[2].args[1], 3u);
  EXPECT_EQ(calls[2].args[2], 1u);
  // The bytes 41 50 45 20, read as a little-endian word.
  EXPECT_EQ(calls[2].args[3], 0x20455041u);
  ASSERT_FALSE(s.Trace().empty());
  // The probe must leave the stream back at its start.
  EXPECT_EQ(s.Trace().back(), "seek 0 start");

  EXPECT_EQ(std::vector<uint8_t>(info, info + 4), (std::vector<uint8_t>{0x41, 0x50, 0x45, 0x20}));
  // Ten frames of 16,000,000 ticks, at ten million ticks a second, make 16 seconds. The figure
  // follows from the frame ticks, not from the sample rate.
  EXPECT_EQ(DoubleAt(info + 392), 16.0);
  EXPECT_EQ(LoadU32LE(info + 404), 1u);
  const uint8_t* program = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(LoadU32LE(info + 408)));
  EXPECT_EQ(Word(program), calls[1].result);
  // Ten frames of 400,000 bytes are 32,000,000 bits, which over 16 seconds gives 2,000,000 bits a
  // second.
  EXPECT_EQ(LoadU32LE(program + 16), 2000000u);
  const uint8_t* stream = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(LoadU32LE(program + 32)));
  EXPECT_EQ(Word(stream), calls[2].result);
  EXPECT_EQ(DoubleAt(stream + 400), 16.0);
  EXPECT_EQ(LoadU32LE(stream + 408), 2000000u);
  EXPECT_EQ(LoadU32LE(stream + 456), 48000u);
  EXPECT_EQ(LoadU32LE(stream + 460), 6u);
  EXPECT_EQ(LoadU32LE(stream + 464), 24u);
  EXPECT_EQ(LoadU32LE(stream + 468), 2000000u);
  EXPECT_EQ(DoubleAt(stream + 472), 16.0);
}

// The real encoder output through the DLL (support/samples.h).
class DllSampleFiles : public Operations, public ::testing::WithParamInterface<SampleFacts> {};

TEST_P(DllSampleFiles, ProbeAndEveryPacket) {
  const SampleFacts& c = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, c.file);
  MemoryStream probed(bytes);
  const uint8_t* info = Probe(&probed);
  // A second stream over the same bytes, so that the demuxer does not depend on where the probe
  // left the first one.
  MemoryStream s(bytes);
  const uint32_t demuxer = Create(&s);
  // For a file that is not taken, the probe and the creation must both refuse it.
  if (!c.taken()) {
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(demuxer, 0u);
    return;
  }
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(DoubleAt(info + 392), c.probedSeconds);
  const uint8_t* stream = reinterpret_cast<const uint8_t*>(
      static_cast<uintptr_t>(LoadU32LE(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(LoadU32LE(info + 408))) + 32)));
  EXPECT_EQ(LoadU32LE(stream + 456), c.sampleRate);
  EXPECT_EQ(LoadU32LE(stream + 460), c.channels);
  EXPECT_EQ(LoadU32LE(stream + 464), c.bitsPerSample);

  ASSERT_NE(demuxer, 0u);
  const uint32_t capacity = MaxPacketSize(demuxer);
  ASSERT_GT(capacity, 8u);
  for (size_t i = 0; i < c.packets.size(); ++i) {
    SCOPED_TRACE(i);
    Packet packet(capacity);
    ASSERT_EQ(Read(demuxer, &packet), 1u);
    EXPECT_EQ(packet.blockCount(), c.packets[i].blocks);
    EXPECT_EQ(packet.timestampA(), i == 0 ? 0 : -1);
    ASSERT_LE(packet.length(), capacity);
    ASSERT_LE(packet.skip(), 3u);
    // Keeps the subtraction below from wrapping around. With a length of 108 and a skip of 3, for
    // example, 97 bytes of frame proper remain.
    ASSERT_GE(packet.length(), 8u + packet.skip());
    // The frame proper, behind the skip, is the file's bytes from the frame's
    // offset on.
    const uint32_t start = c.packets[i].start();
    const uint32_t proper = packet.length() - 8 - packet.skip();
    // Must hold before the comparison, which would otherwise read past the end of the file's
    // bytes.
    ASSERT_LE(start + proper, bytes.size());
    EXPECT_TRUE(std::equal(packet.buffer.begin() + 8 + packet.skip(), packet.buffer.begin() + packet.length(),
                           bytes.begin() + start));
    // Only the last packet has its end checked against the sample's facts; for the others the
    // contents are compared from the start offset on.
    if (i + 1 == c.packets.size()) {
      EXPECT_EQ(start + proper, c.packets[i].end);
    }
  }
  Packet end(capacity);
  EXPECT_EQ(Read(demuxer, &end), 0u);
  Release(demuxer);
}

// Refused samples are included too, and take the early return above. The test names are derived
// from the file names.
INSTANTIATE_TEST_SUITE_P(Real, DllSampleFiles, ::testing::ValuesIn(AllSamples()),
                         [](const auto& p) { return SampleTestName(p.param.file); });

}  // namespace
