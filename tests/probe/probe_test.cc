#include "probe/probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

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

using ProbeTest = ModuleTest;

// Ten frames of 73728 blocks and 4,000,000 bytes of frame data: 16 seconds at
// 2,000,000 bits per second.
ApeFixture SixteenSecondsAt2Mbit() {
  ApeFixture f = ApeFixture::NewLayout(10, 4);
  f.frameDataLength = 4000000;
  return f;
}

HostStubCall Call(uint32_t index) {
  HostStubCall call{};
  EXPECT_EQ(HostStubGetCall(index, &call), 1) << "no host-library call " << index;
  return call;
}

// ---------------------------------------------------------------------------
// The bytes written

// A field that the probe writes, as bytes: where it lies in its record and
// what it holds.
struct Field {
  size_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> U32(uint32_t v) {
  Bytes b;
  AppendU32LE(b, v);
  return b;
}

std::vector<uint8_t> F64(double v) {
  std::vector<uint8_t> b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// UTF-16LE code units and the NUL.
std::vector<uint8_t> Text(const char* s) {
  std::vector<uint8_t> b;
  for (; *s != '\0'; ++s) b.insert(b.end(), {static_cast<uint8_t>(*s), 0});
  b.insert(b.end(), {0, 0});
  return b;
}

constexpr size_t kNoReference = static_cast<size_t>(-1);

// Every byte of |record| is either one of |fields|, or within the reference
// the host library set (not written by the probe), or still the sentinel the
// host put there.
void ExpectRecord(const void* record, size_t size, const std::vector<Field>& fields,
                  size_t referenceOffset = kNoReference) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  std::vector<int> expected(size, kHostSentinel);
  for (const Field& f : fields) {
    for (size_t i = 0; i < f.bytes.size(); ++i) expected[f.offset + i] = f.bytes[i];
  }
  if (referenceOffset != kNoReference) {
    for (size_t i = 0; i < sizeof(void*); ++i) expected[referenceOffset + i] = -1;
  }
  for (size_t i = 0; i < size; ++i) {
    if (expected[i] >= 0) {
      EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    }
  }
}

TEST_F(ProbeTest, WritesExactlyTheListedBytes) {
  ApeFixture f = SixteenSecondsAt2Mbit();
  f.sampleRate = 0xFFFFFFFF;  // copied as it is; no part of the duration
  f.channelCount = 0x8000;    // widened with zeros, not with the sign
  f.bitsPerSample = 0x8001;
  MemoryStream s(f.Build());
  MediaFileInfo* info = ProbeFileInfo(s.AsHostStream());
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->program, nullptr);
  ASSERT_NE(info->program->stream, nullptr);
  const double duration = 16.0;
  const uint32_t bitRate = 2000000;
  const std::vector<uint8_t> fourCC = {0x41, 0x50, 0x45, 0x20};

  ExpectRecord(info, sizeof(MediaFileInfo),
               {{offsetof(MediaFileInfo, fourCC), fourCC},
                {offsetof(MediaFileInfo, name), Text("APE Audio")},
                {offsetof(MediaFileInfo, description), Text("Monkey's Audio")},
                {offsetof(MediaFileInfo, duration), F64(duration)},
                {offsetof(MediaFileInfo, programCount), U32(1)}},
               offsetof(MediaFileInfo, program));
  ExpectRecord(info->program, sizeof(MfiProgram),
               {{offsetof(MfiProgram, kind), U32(1)},
                {offsetof(MfiProgram, count), U32(1)},
                {offsetof(MfiProgram, bitRate), U32(bitRate)},
                {offsetof(MfiProgram, zero20), U32(0)},
                {offsetof(MfiProgram, one24), U32(1)},
                {offsetof(MfiProgram, one36), U32(1)}},
               offsetof(MfiProgram, stream));
  std::vector<Field> stream = {{offsetof(MfiStream, kind), U32(3)},
                               {offsetof(MfiStream, count), U32(1)},
                               {offsetof(MfiStream, fourCC), fourCC},
                               {offsetof(MfiStream, name), Text("APE Audio")},
                               {offsetof(MfiStream, description), Text("Monkey's Audio")},
                               {offsetof(MfiStream, duration), F64(duration)},
                               {offsetof(MfiStream, bitRate), U32(bitRate)},
                               {offsetof(MfiStream, sampleRate), U32(0xFFFFFFFF)},
                               {offsetof(MfiStream, channelCount), U32(32768)},
                               {offsetof(MfiStream, bitsPerSample), U32(32769)},
                               {offsetof(MfiStream, bitRate2), U32(bitRate)},
                               {offsetof(MfiStream, duration2), F64(duration)}};
  for (size_t i = 0; i < 4; ++i) stream.push_back({offsetof(MfiStream, zero488) + 4 * i, U32(0)});
  ExpectRecord(info->program->stream, sizeof(MfiStream), stream);
}

// ---------------------------------------------------------------------------
// Durations and bit rates

struct RateCase {
  const char* name;
  ApeFixture fixture;
  double duration;
  int32_t bitRate;
};

ApeFixture Frames(uint32_t count, uint32_t blocksPerFrame, uint32_t dataLow, uint32_t dataHigh = 0) {
  ApeFixture f = ApeFixture::NewLayout(count, 4);
  f.blocksPerFrame = blocksPerFrame;
  f.frameDataLength = dataLow;
  f.frameDataLengthHigh = dataHigh;
  return f;
}

ApeFixture AtVersion(ApeFixture f, int16_t version) {
  f.version = version;
  return f;
}

const RateCase kRateCases[] = {
    {"SixteenSecondsAt2Mbit", SixteenSecondsAt2Mbit(), 16.0, 2000000},
    {"TruncatedNotRounded", Frames(3, 46080, 1000), 3.0, 2666},
    // Version 3980 records the frame data length, and the rate is taken from
    // it: 1002 bytes, where the frame table ends 1004 bytes past the first
    // frame (the last frame aligned to 996).
    {"Version3980FromTheStoredLength", AtVersion(Frames(3, 46080, 1002), 3980), 3.0, 2672},
    {"ProductAbove2To31", Frames(40000, 73728, 8000000), 64000.0, 1000},
    // The frame count times the blocks per frame is taken in 64 bits.
    {"ProductAbove2To32", Frames(60000, 73728, 96000000), 96000.0, 8000},
    {"LengthWithItsTopBitSet", Frames(100, 73728, 3221225472u), 160.0, 161061273},
    {"LengthOfBothWords", Frames(100, 73728, 0, 1), 160.0, 214748364},
    {"RateAboveTheLargest", Frames(1, 46080, 0, 1), 1.0, 0x7FFFFFFF},
    {"ZeroBlocksPerFrame", Frames(3, 0, 1000), 0.0, 0},
    {"NoFrames", Frames(0, 73728, 0), 0.0, 0},
    // The old layout records no frame data length: the frames run from 44 to
    // the end of the last one, 2044 + 4000 (its four bytes per block).
    {"OldLayoutFromTheFrameTable", ApeFixture::OldLayout(3, 1000), 19.2, 2500},
    {"OldLayoutNoFrames", ApeFixture::OldLayout(0, 0), 0.0, 0},
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class Rates : public ProbeTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(Rates, DurationAndBitRateInEveryField) {
  const RateCase& c = GetParam();
  MemoryStream s(c.fixture.Build());
  MediaFileInfo* info = ProbeFileInfo(s.AsHostStream());
  ASSERT_NE(info, nullptr);
  const MfiStream* stream = info->program->stream;
  EXPECT_EQ(info->duration, c.duration);
  EXPECT_EQ(stream->duration, c.duration);
  EXPECT_EQ(stream->duration2, c.duration);
  EXPECT_EQ(info->program->bitRate, c.bitRate);
  EXPECT_EQ(stream->bitRate, c.bitRate);
  EXPECT_EQ(stream->bitRate2, c.bitRate);
}

INSTANTIATE_TEST_SUITE_P(Probe, Rates, ::testing::ValuesIn(kRateCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// What the host sees

TEST_F(ProbeTest, CallsTheLibraryInOrderAndRewindsLast) {
  MemoryStream s(SixteenSecondsAt2Mbit().Build());
  MediaFileInfo* info = ProbeFileInfo(s.AsHostStream(0xDEADBEEF));
  ASSERT_NE(info, nullptr);
  std::vector<std::string> trace = {"seek 0 start", "read 4", "read 2", "read 30", "read 16", "read 24"};
  for (int i = 0; i < 10; ++i) trace.push_back("read 4");
  trace.push_back("seek 0 start");
  EXPECT_THAT(s.Trace(), ElementsAreArray(trace));
  EXPECT_EQ(s.position(), 0u);

  ASSERT_EQ(HostStubCallCount(), 3u);
  const HostStubCall create = Call(0), program = Call(1), stream = Call(2);
  EXPECT_EQ(create.function, kStubMFICreate);
  EXPECT_EQ(create.result, reinterpret_cast<uintptr_t>(info));
  EXPECT_EQ(program.function, kStubMFIAddProgram);
  EXPECT_THAT(program.args, ElementsAre(reinterpret_cast<uintptr_t>(info), 1u, 1u, 0u));
  EXPECT_EQ(stream.function, kStubMFIAddStream);
  EXPECT_THAT(stream.args, ElementsAre(reinterpret_cast<uintptr_t>(info->program), 3u, 1u, 0x20455041u));
}

// Failures of the stream or of the host library, and what the host gets:
// null, or a record in which a reference the library left empty is not
// followed (what hangs below it is neither added nor written). After a failed
// parse or a missing record the stream stays where the parse left it; a
// record returned is always followed by the rewind.
enum class Gets { kNull, kRecordAlone, kRecordAndProgram };

struct FailureCase {
  const char* name;
  Bytes bytes;
  uint32_t hostFailures;
  Gets gets;
  std::vector<uint32_t> calls;  // the host-library functions called, in order
  std::vector<std::string> trace;
};

Bytes WithVersion(int16_t version) {
  ApeFixture f = SixteenSecondsAt2Mbit();
  f.version = version;
  return f.Build();
}

Bytes WithFirstByte(uint8_t b) {
  Bytes bytes = SixteenSecondsAt2Mbit().Build();
  bytes[0] = b;
  return bytes;
}

// The parse of the whole stream, then |after|.
std::vector<std::string> ParseTrace(std::vector<std::string> after) {
  std::vector<std::string> trace = {"seek 0 start", "read 4", "read 2", "read 30", "read 16", "read 24"};
  for (int i = 0; i < 10; ++i) trace.push_back("read 4");
  trace.insert(trace.end(), after.begin(), after.end());
  return trace;
}

const FailureCase kFailureCases[] = {
    {"BadSignature", WithFirstByte('X'), 0, Gets::kNull, {}, {"seek 0 start", "read 4"}},
    {"VersionBelowTheWindow", WithVersion(3949), 0, Gets::kNull, {}, {"seek 0 start", "read 4", "read 2"}},
    {"VersionAboveTheWindow", WithVersion(3991), 0, Gets::kNull, {}, {"seek 0 start", "read 4", "read 2"}},
    // MFICreate is called only after a successful parse, and nothing after a
    // null record.
    {"NoRecordFromTheHost", SixteenSecondsAt2Mbit().Build(), kFailMFICreate, Gets::kNull, {kStubMFICreate}, ParseTrace({})},
    // No program reference: no stream is added to a program that is not there.
    {"ProgramReferenceLeftEmpty", SixteenSecondsAt2Mbit().Build(), kLeaveProgramEmpty, Gets::kRecordAlone,
     {kStubMFICreate, kStubMFIAddProgram}, ParseTrace({"seek 0 start"})},
    {"StreamReferenceLeftEmpty", SixteenSecondsAt2Mbit().Build(), kLeaveStreamEmpty, Gets::kRecordAndProgram,
     {kStubMFICreate, kStubMFIAddProgram, kStubMFIAddStream}, ParseTrace({"seek 0 start"})},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Failures : public ProbeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, GetsWhatTheProbeReaches) {
  const FailureCase& c = GetParam();
  MemoryStream s(c.bytes);
  HostStubSetFailures(c.hostFailures);
  MediaFileInfo* info = ProbeFileInfo(s.AsHostStream());
  EXPECT_THAT(s.Trace(), ElementsAreArray(c.trace));
  std::vector<uint32_t> calls;
  for (uint32_t i = 0; i < HostStubCallCount(); ++i) calls.push_back(Call(i).function);
  EXPECT_THAT(calls, ElementsAreArray(c.calls));
  if (c.gets == Gets::kNull) {
    EXPECT_EQ(info, nullptr);
    return;
  }
  // The record is written whole, whatever lies below it.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->fourCC, 0x20455041u);
  EXPECT_EQ(info->programCount, 1u);
  EXPECT_EQ(info->duration, 16.0);
  if (c.gets == Gets::kRecordAlone) {
    EXPECT_EQ(info->program, nullptr);
    return;
  }
  ASSERT_NE(info->program, nullptr);
  EXPECT_EQ(info->program->stream, nullptr);
  EXPECT_EQ(info->program->kind, 1u);
  EXPECT_EQ(info->program->bitRate, 2000000);
  EXPECT_EQ(info->program->one36, 1u);
}

INSTANTIATE_TEST_SUITE_P(Probe, Failures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

int callbackCalls = 0;
int32_t APE_CALL CountingRead(void*, void*, uint32_t) { return ++callbackCalls, 0; }
int32_t APE_CALL CountingSeek(void*, uint32_t, int32_t, int32_t) { return ++callbackCalls, 0; }

TEST_F(ProbeTest, ZeroHandleYieldsNullWithNoCall) {
  callbackCalls = 0;
  HostStream block{};
  block.read = &CountingRead;
  block.seek = &CountingSeek;
  EXPECT_EQ(ProbeFileInfo(block), nullptr);
  EXPECT_EQ(callbackCalls, 0);
  EXPECT_EQ(HostStubCallCount(), 0u);
}

TEST_F(ProbeTest, FailsCleanlyAtEveryAllocation) {
  const Bytes bytes = SixteenSecondsAt2Mbit().Build();
  uint64_t k = 1;
  for (; k < 10; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    MemoryStream s(bytes);
    counting_memory::FailAllocation(k);
    MediaFileInfo* info = ProbeFileInfo(s.AsHostStream());
    counting_memory::FailAllocation(0);
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
    if (info != nullptr) break;
    EXPECT_EQ(HostStubCallCount(), 0u) << "no record is asked for after a failure";
    if (k == 1) {
      EXPECT_THAT(s.Trace(), IsEmpty());
    }
  }
  EXPECT_EQ(k, 4u) << "the stream info, the frame table and the seek table";
}

// Probes share nothing: the same stream probed again, between other probes,
// gives the same record.
TEST_F(ProbeTest, KeepsNothingBetweenCalls) {
  const Bytes a = SixteenSecondsAt2Mbit().Build(), b = Frames(3, 46080, 1000).Build();
  MemoryStream s1(a), s2(b), s3(a);
  MediaFileInfo* first = ProbeFileInfo(s1.AsHostStream());
  ASSERT_NE(ProbeFileInfo(s2.AsHostStream()), nullptr);
  MediaFileInfo* again = ProbeFileInfo(s3.AsHostStream());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::memcmp(first, again, offsetof(MediaFileInfo, program)), 0);
  EXPECT_EQ(std::memcmp(first->program->stream, again->program->stream, sizeof(MfiStream)), 0);
  EXPECT_EQ(s1.Trace(), s3.Trace());
}

// ---------------------------------------------------------------------------
// Real files

// The probe's record of each real file (support/samples.h).
class SampleFiles : public ProbeTest, public ::testing::WithParamInterface<SampleFacts> {};

TEST_P(SampleFiles, Probe) {
  const SampleFacts& c = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, c.file);
  MemoryStream s(bytes);
  MediaFileInfo* info = ProbeFileInfo(s.AsHostStream());
  if (!c.taken()) {
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(HostStubCallCount(), 0u);
    return;
  }
  ASSERT_NE(info, nullptr);
  const MfiStream* stream = info->program->stream;
  EXPECT_EQ(info->duration, c.probedSeconds);
  EXPECT_EQ(stream->bitRate, c.probedBitRate);
  EXPECT_EQ(stream->channelCount, c.channels);
  EXPECT_EQ(stream->bitsPerSample, c.bitsPerSample);
  EXPECT_EQ(stream->sampleRate, c.sampleRate);
  EXPECT_EQ(s.Trace().back(), "seek 0 start");
}

INSTANTIATE_TEST_SUITE_P(Real, SampleFiles, ::testing::ValuesIn(AllSamples()),
                         [](const auto& p) { return SampleTestName(p.param.file); });

}  // namespace
