// A host library that leaves the reference to the program, or to the stream,
// empty: the probe writes what it can reach and follows no null reference.
// This suite brings its own host library in place of the shared stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_library.h"
#include "host/host_records.h"
#include "probe/probe.h"
#include "support/ape_fixture.h"
#include "support/counting_memory.h"
#include "support/memory_stream.h"

namespace {

// Nonzero, so that a field found to hold 1, 16.0 or null must have been written and is not left
// from the allocation.
constexpr uint8_t kFill = 0xA5;

enum class Leaves { kBoth, kNoProgram, kNoStream };

// Global because the library functions below have fixed signatures with no room for a test's
// setting.
Leaves leaves = Leaves::kBoth;
std::vector<void*> handedOut;
int addStreamCalls = 0;

void* Filled(size_t size) {
  void* p = std::malloc(size);
  std::memset(p, kFill, size);
  handedOut.push_back(p);
  return p;
}

void FreeAll() {
  for (void* p : handedOut) std::free(p);
  handedOut.clear();
}

}  // namespace

extern "C" {
MediaFileInfo* APE_CALL MFICreate(void) { return static_cast<MediaFileInfo*>(Filled(sizeof(MediaFileInfo))); }
// The block is returned even when info->program is set to null. A probe that went by the return
// value instead of the reference would go on to add a stream, which NoProgram would see in
// addStreamCalls.
void* APE_CALL MFIAddProgram(MediaFileInfo* info, uint32_t, uint32_t) {
  void* program = Filled(sizeof(MfiProgram));
  info->program = leaves == Leaves::kNoProgram ? nullptr : static_cast<MfiProgram*>(program);
  return program;
}
void* APE_CALL MFIAddStream(MfiProgram* program, uint32_t, uint32_t, uint32_t) {
  ++addStreamCalls;
  void* stream = Filled(sizeof(MfiStream));
  program->stream = leaves == Leaves::kNoStream ? nullptr : static_cast<MfiStream*>(stream);
  return stream;
}
ExtraDataRecord* APE_CALL MallocExtraData(void) { return nullptr; }
void* APE_CALL KXMalloc(uint32_t size) { return Filled(size); }
}

namespace {

class ProbeNullReference : public ::testing::Test {
 protected:
  void SetUp() override { addStreamCalls = 0; }
  // The records are freed only here, so a test can read them to its end, and leaves goes back to
  // kBoth for the next one.
  void TearDown() override {
    leaves = Leaves::kBoth;
    FreeAll();
    EXPECT_EQ(counting_memory::LiveBlocks(), 0u);
  }
  MemoryStream stream{ApeFixture::NewLayout(10, 4).Build()};
};

TEST_F(ProbeNullReference, NoProgram) {
  leaves = Leaves::kNoProgram;
  MediaFileInfo* info = ProbeFileInfo(stream.Block());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->program, nullptr);
  EXPECT_EQ(addStreamCalls, 0) << "a stream is not added to a program that is not there";
  EXPECT_EQ(info->fourCC, 0x20455041u);
  EXPECT_EQ(info->programCount, 1u);
  // Ten frames of 73728 blocks are 737280 blocks, which at 46080 a second last 16.0 seconds.
  EXPECT_EQ(info->duration, 16.0);
  // The rewind still comes last when the probe stops short of the stream.
  EXPECT_EQ(stream.Trace().back(), "seek 0 start");
}

TEST_F(ProbeNullReference, NoStream) {
  leaves = Leaves::kNoStream;
  MediaFileInfo* info = ProbeFileInfo(stream.Block());
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->program, nullptr);
  EXPECT_EQ(info->program->stream, nullptr);
  // The program's own fields are written even though the stream below it is missing.
  EXPECT_EQ(info->program->kind, 1u);
  EXPECT_EQ(info->program->one36, 1u);
  EXPECT_EQ(info->duration, 16.0);
  EXPECT_EQ(stream.Trace().back(), "seek 0 start");
}

}  // namespace
