// Crafted streams, each taken through everything a host does with it: the
// probe, a demuxer, GetMaxPacketSize and every packet to the end. Each row
// states what the host gets: a failure value from both the probe and
// CreateDemuxer, or a stream that opens and whose every packet fits the
// packet size reported (and how many packets it delivers). Nothing of the
// module's memory may be left afterwards, either way.
//
// The parse's own checks (which field, which reason, which access) are the
// parse tests' business; these rows look only at what reaches the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ape/byte_reader.h"
#include "demux/demuxer.h"
#include "probe/probe.h"
#include "support/ape_fixture.h"
#include "support/crafted_streams.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"
#include "support/memory_stream.h"
#include "support/samples.h"
#include "tests/support/module_test.h"

namespace {

// What a host gets from one stream.
struct Played {
  bool probed = false;
  bool opened = false;
  uint32_t maxPacket = 0;
  uint32_t packets = 0;
  std::string misfit;  // the first packet or read that did not fit |maxPacket|, if any
};

// A packet buffer of the size reported, but never more than the stream could
// fill: a read cannot deliver more bytes than the stream holds, so a larger
// buffer would catch nothing more (and 2 GiB does not fit a 32-bit test).
// Every read is also checked to ask for no more than the reported size.
size_t BufferSize(uint32_t maxPacket, size_t streamSize) {
  const size_t fill = streamSize + kPacketPrefixSize;
  return maxPacket < fill ? maxPacket : fill;
}

Played Play(MemoryStream& stream) {
  Played p;
  stream.ClearLog();
  p.probed = ProbeFileInfo(stream.AsHostStream()) != nullptr;

  APEDemuxer* demuxer = CreateDemuxer(stream.AsHostStream(), 0, 0, 0);
  p.opened = demuxer != nullptr;
  if (demuxer == nullptr) return p;
  p.maxPacket = GetMaxPacketSize(demuxer);
  // Never empty, so that the buffer's address is not null.
  std::vector<uint8_t> buffer(std::max<size_t>(BufferSize(p.maxPacket, stream.bytes().size()), 1));
  DemuxPacket packet{};
  packet.buffer = buffer.data();
  for (;;) {
    stream.ClearLog();
    const int32_t delivered = ReadPacket(demuxer, &packet, 0);
    for (const MemoryStream::Access& a : stream.log()) {
      if (a.op == MemoryStream::Access::kRead && a.amount + kPacketPrefixSize > p.maxPacket && p.misfit.empty()) {
        p.misfit = "packet " + std::to_string(p.packets) + " reads " + std::to_string(a.amount) + " bytes";
      }
    }
    if (delivered != 1) break;
    if (packet.length > p.maxPacket && p.misfit.empty()) {
      p.misfit = "packet " + std::to_string(p.packets) + " is " + std::to_string(packet.length) + " bytes";
    }
    ++p.packets;
  }
  ReleaseDemuxer(demuxer);
  return p;
}

Played Play(const Bytes& bytes) {
  MemoryStream stream(bytes);
  return Play(stream);
}

using CraftedStreams = ModuleTest;

void ExpectOutcome(const Played& p, CraftedOutcome outcome, std::optional<uint32_t> packets, const std::string& what) {
  const bool opens = outcome == CraftedOutcome::kOpens;
  EXPECT_EQ(p.probed, opens) << what << ": the probe";
  EXPECT_EQ(p.opened, opens) << what << ": CreateDemuxer";
  EXPECT_EQ(p.misfit, "") << what;
  EXPECT_LE(p.maxPacket, kMaxPacketSize) << what;
  if (opens && packets) {
    EXPECT_EQ(p.packets, *packets) << what << ": packets delivered";
  }
}

// The catalogue's entries (support/crafted_streams.h).
class CraftedStream : public CraftedStreams, public ::testing::WithParamInterface<CraftedStreamCase> {};

TEST_P(CraftedStream, ReachesTheHostAsStated) {
  const CraftedStreamCase& entry = GetParam();
  ExpectOutcome(Play(entry.bytes), entry.outcome, entry.packets, entry.name);
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedStream, ::testing::ValuesIn(CraftedStreamCatalogue()),
                         [](const auto& p) { return p.param.name; });

// The real files, as they are (support/samples.h): the module takes each one
// whose parse succeeds, and delivers a packet a frame.
class SampleStream : public CraftedStreams, public ::testing::WithParamInterface<SampleFacts> {};

TEST_P(SampleStream, ReachesTheHostAsStated) {
  const SampleFacts& f = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, f.file);
  ExpectOutcome(Play(bytes), f.taken() ? CraftedOutcome::kOpens : CraftedOutcome::kRejected, f.frames(), f.file);
}

INSTANTIATE_TEST_SUITE_P(Real, SampleStream, ::testing::ValuesIn(AllSamples()),
                         [](const auto& p) { return SampleTestName(p.param.file); });

// Every prefix of a real file's header and seek table: each one shorter than
// the whole is refused by both the probe and the demuxer; the whole opens
// (its frames are not there, so no packet arrives).
struct PrefixRow {
  const char* name;
  const char* file;
  uint32_t headerAndSeekTable;  // bytes of the header and the seek table
  uint32_t from = 0;            // the prefixes of this row: |from| to |to| bytes
  uint32_t to = UINT32_MAX;     // (a long seek table is cut into rows that run side by side)
};

// The first |length| bytes of a file, and no access log: the parse of each
// prefix reads up to the whole seek table again.
struct Prefix {
  const Bytes* bytes;
  uint64_t length;
  uint64_t position = 0;

  static int32_t APE_CALL Read(void* handle, void* buffer, uint32_t size) {
    auto* self = static_cast<Prefix*>(handle);
    const uint64_t available = self->position < self->length ? self->length - self->position : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(available, size));
    if (n != 0) std::memcpy(buffer, self->bytes->data() + self->position, n);
    self->position += n;
    return static_cast<int32_t>(n);
  }
  static int32_t APE_CALL Seek(void* handle, uint32_t low, int32_t high, int32_t origin) {
    auto* self = static_cast<Prefix*>(handle);
    const uint64_t offset = HostSeekOffset(low, high);
    self->position = (origin == 1 ? self->position : 0) + offset;  // 0 from the start, 1 from here
    return 0;
  }
  HostStream AsHostStream() {
    HostStream block{};
    block.handle = this;
    block.read = &Prefix::Read;
    block.seek = &Prefix::Seek;
    return block;
  }
};

void PrintTo(const PrefixRow& r, std::ostream* os) { *os << r.name; }

class EveryPrefix : public CraftedStreams, public ::testing::WithParamInterface<PrefixRow> {};

TEST_P(EveryPrefix, IsRefusedUntilTheSeekTableIsWhole) {
  const PrefixRow& row = GetParam();
  APE_SAMPLE_OR_SKIP(bytes, row.file);
  ASSERT_LE(row.headerAndSeekTable, bytes.size());
  uint32_t wrong = 0;
  const uint32_t last = std::min(row.to, row.headerAndSeekTable);
  for (uint32_t length = row.from; length <= last; ++length) {
    Prefix prefix{&bytes, length};
    const bool probed = ProbeFileInfo(prefix.AsHostStream()) != nullptr;
    APEDemuxer* demuxer = CreateDemuxer(prefix.AsHostStream(), 0, 0, 0);
    const bool whole = length == row.headerAndSeekTable;
    uint32_t packets = 0;
    if (demuxer != nullptr) {
      std::vector<uint8_t> buffer(GetMaxPacketSize(demuxer));
      DemuxPacket packet{};
      packet.buffer = buffer.data();
      while (ReadPacket(demuxer, &packet, 0) == 1) ++packets;
      ReleaseDemuxer(demuxer);
    }
    if (probed != whole || (demuxer != nullptr) != whole || packets != 0) {
      ADD_FAILURE() << row.file << " cut at " << length << ": probed " << probed << ", opened "
                    << (demuxer != nullptr) << ", packets " << packets;
      if (++wrong == 5) return;
    }
  }
}

// mac-399.ape: a 52-byte descriptor, a 24-byte header and 7,282 seek-table
// entries. Each prefix reads the table up to its end, so the rows that cut it
// grow shorter as their prefixes grow longer.
const uint32_t kMac399 = Sample("mac-399.ape").tablesEnd;

INSTANTIATE_TEST_SUITE_P(
    Real, EveryPrefix,
    ::testing::Values(PrefixRow{"mac_399_up_to_14600", "mac-399.ape", kMac399, 0, 14600},
                      PrefixRow{"mac_399_up_to_20650", "mac-399.ape", kMac399, 14601, 20650},
                      PrefixRow{"mac_399_up_to_25290", "mac-399.ape", kMac399, 20651, 25290},
                      PrefixRow{"mac_399_to_the_end", "mac-399.ape", kMac399, 25291},
                      PrefixRow{"single_frame", "single-frame.ape", Sample("single-frame.ape").tablesEnd},
                      PrefixRow{"mac_396_header_only", "mac-396-header-only.ape",
                                Sample("mac-396-header-only.ape").tablesEnd}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
