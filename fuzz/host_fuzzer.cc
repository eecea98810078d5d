// Everything a host does with a stream, with the faults of a real one: probe
// it; create a demuxer; fetch the extra data (from the host's record, or,
// when the host library gives none, from the demuxer's re-parse); size the
// packet buffer by GetMaxPacketSize; read every packet into a buffer of
// exactly that size, so that AddressSanitizer catches a byte written past it;
// seek to targets from the input (as ticks, or derived from the frame table:
// below 0, on a boundary, beside one, past the last frame, inside a frame)
// and read on, each seek landing on the frame an upward scan of the table
// chooses; release. Afterwards none of the module's own memory may be left.
// Then the seek choice alone, on a small table whose timestamps wrap, which
// no stream of a fuzz input's size can declare (it takes ten million frames).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ape/byte_reader.h"
#include "demux/demuxer.h"
#include "demux/seek_choice.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "host/module_memory.h"
#include "probe/probe.h"
#include "support/counting_memory.h"
#include "support/host_library_stub.h"

namespace {

int64_t Plus(int64_t t, uint64_t d) { return static_cast<int64_t>(static_cast<uint64_t>(t) + d); }

// The frame a seek to |target| lands on, by an upward scan: frame 0 below 0,
// the last frame at or past its timestamp, else the first frame whose span,
// both ends included, holds the target.
uint32_t ScanChoice(const APEFrameEntry* frames, uint32_t count, int64_t target) {
  if (target < 0) return 0;
  const uint32_t last = count - 1;
  if (target >= frames[last].timestamp) return last;
  for (uint32_t i = 0; i < last; ++i) {
    if (frames[i].timestamp <= target && target <= frames[i + 1].timestamp) return i;
  }
  FUZZ_CHECK(!"no span holds the target");
  return 0;
}

// The target |raw| stands for in a table of |count| frames (see
// DerivedSeekTarget).
int64_t SeekTargetIn(int64_t raw, const APEFrameEntry* frames, uint32_t count, int64_t duration) {
  const uint8_t top = static_cast<uint8_t>(static_cast<uint64_t>(raw) >> 56);
  if (top < kDerivedTargetTag || top >= kDerivedTargetTag + kSeekKinds) return raw;
  const uint64_t amount = static_cast<uint64_t>(raw) & ((uint64_t{1} << 56) - 1);
  const auto at = [&](uint64_t k) { return count == 0 ? int64_t{0} : frames[k % count].timestamp; };
  switch (static_cast<SeekKind>(top - kDerivedTargetTag)) {
    case SeekKind::kBelowZero: return -1 - static_cast<int64_t>(amount % (uint64_t{1} << 40));
    case SeekKind::kOnBoundary: return at(amount);
    case SeekKind::kBesideBoundary: return Plus(at(amount / 2), amount % 2 == 0 ? UINT64_MAX : 1);
    case SeekKind::kPastLast: return Plus(at(count == 0 ? 0 : count - 1), amount % (uint64_t{1} << 40));
    case SeekKind::kInsideFrame: return Plus(at(amount), static_cast<uint64_t>(duration) / 2);
  }
  return raw;
}

// The choice alone on |count| frames of |duration| (any positive value, most
// of them making the timestamps wrap), against the upward scan.
void ChooseInWrappingTable(uint32_t count, int64_t duration, int64_t target) {
  APEFrameEntry frames[16] = {};
  for (uint32_t i = 0; i < count; ++i) frames[i].timestamp = static_cast<int64_t>(uint64_t{i} * static_cast<uint64_t>(duration));
  FUZZ_CHECK(ChooseSeekFrame(frames, count, duration, target) == ScanChoice(frames, count, target));
}

constexpr int64_t kNoTimestamp = -1;
constexpr uint32_t kUntouched = 0xDEADBEEF;
// A packet buffer larger than this is not allocated at its full size, only
// at the 8-byte prefix plus the whole stream: a fuzz input is far smaller, so
// no read can deliver more than that, and every read is also checked to ask
// for no more than the reported size.
constexpr uint32_t kLargestBuffer = 1u << 20;

class Host {
 public:
  explicit Host(const FuzzInput& in) : in_(in), stream_(std::vector<uint8_t>(in.stream, in.stream + in.streamSize)) {
    ApplyStreamFaults(stream_, in.choices);
  }
  ~Host() {
    if (demuxer_ != nullptr) ReleaseDemuxer(demuxer_);
    ModuleFree(ownRecord_);  // the demuxer's own record is the host's to free
    std::free(buffer_);
  }

  void Probe() {
    MediaFileInfo* info = ProbeFileInfo(stream_.AsHostStream());
    if (info == nullptr) return;
    FUZZ_CHECK(std::isfinite(info->duration) && info->duration >= 0.0);
    // A reference the host library left empty stays empty, and nothing below
    // it is followed.
    const uint8_t faults = in_.choices.hostFailures;
    if (faults & kLeaveProgramEmpty) {
      FUZZ_CHECK(info->program == nullptr);
    } else {
      FUZZ_CHECK(info->program != nullptr && info->program->bitRate >= 0);
      FUZZ_CHECK((info->program->stream == nullptr) == ((faults & kLeaveStreamEmpty) != 0));
    }
    const MemoryStream::Access& last = stream_.log().back();
    // Origins as the host numbers them: 0 is from the start.
    FUZZ_CHECK(last.op == MemoryStream::Access::kSeek && last.amount == 0 && last.origin == 0);
  }

  void Play() {
    const FuzzChoices& c = in_.choices;
    demuxer_ = CreateDemuxer(stream_.AsHostStream(), 0, 0x12345678, 0);
    if (demuxer_ == nullptr) return;
    SizeBuffer();
    pendingTimestamp_ = 0;  // frame 0's
    ReadPackets(c.packetsBeforeExtraData);
    FetchExtraData();
    SizeBuffer();  // a failed re-parse leaves nothing to deliver
    ReadPackets(UINT32_MAX);
    for (int64_t raw : c.seekTargets) {
      const APEStreamInfo* info = demuxer_->streamInfo;
      const uint32_t count = info != nullptr && info->frames != nullptr ? info->totalFrames : 0;
      const int64_t duration = info != nullptr ? APEFrameDuration(info->blocksPerFrame) : 0;
      const int64_t target = SeekTargetIn(raw, count != 0 ? info->frames : nullptr, count, duration);
      stream_.ClearLog();
      const int64_t timestamp = SeekToTime(demuxer_, target, 0, 0);
      FUZZ_CHECK(stream_.log().empty());
      if (count == 0) {
        FUZZ_CHECK(timestamp == 0);
      } else {
        const uint32_t chosen = ScanChoice(info->frames, count, target);
        FUZZ_CHECK(demuxer_->nextFrame == chosen && timestamp == info->frames[chosen].timestamp);
      }
      if (maxPacket_ == 0) FUZZ_CHECK(timestamp == 0);
      pendingTimestamp_ = timestamp;
      ReadPackets(c.packetsAfterSeek);
    }
  }

 private:
  void SizeBuffer() {
    maxPacket_ = GetMaxPacketSize(demuxer_);
    FUZZ_CHECK(maxPacket_ <= kMaxPacketSize);
    size_t size = maxPacket_;
    if (size > kLargestBuffer) size = kPacketPrefixSize + in_.streamSize;
    std::free(buffer_);
    buffer_ = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    FUZZ_CHECK(buffer_ != nullptr);
  }

  void FetchExtraData() {
    const bool hostRecord = (in_.choices.hostFailures & kFailMallocExtraData) == 0;
    stream_.ClearLog();
    ExtraDataRecord* first = GetExtraData(demuxer_, 0);
    if (hostRecord) FUZZ_CHECK(first != nullptr && stream_.log().empty());
    ExtraDataRecord* second = GetExtraData(demuxer_, 0);
    if (first != nullptr) FUZZ_CHECK(second == first);
    if (!hostRecord) ownRecord_ = second;
    if (second != nullptr && second->data != nullptr) FUZZ_CHECK(second->length == 6);
  }

  // Reads up to |count| packets, stopping at the end of the frames or at the
  // second failure in a row (a failed read is retried once, as a host would).
  void ReadPackets(uint32_t count) {
    bool retried = false;
    for (uint32_t n = 0; n < count;) {
      DemuxPacket packet{};
      packet.buffer = buffer_;
      packet.length = kUntouched;
      packet.timestampA = packet.timestampB = static_cast<int64_t>(kUntouched);
      stream_.ClearLog();
      const int32_t result = ReadPacket(demuxer_, &packet, 0);
      FUZZ_CHECK(result == 0 || result == 1);
      const std::vector<MemoryStream::Access>& log = stream_.log();
      // A packet costs one seek and one read of no more than fits the buffer.
      FUZZ_CHECK(log.empty() || log.size() == 2);
      if (!log.empty()) {
        FUZZ_CHECK(log[0].op == MemoryStream::Access::kSeek && log[0].origin == 0);
        FUZZ_CHECK(log[1].op == MemoryStream::Access::kRead);
        FUZZ_CHECK(log[1].amount + kPacketPrefixSize <= maxPacket_);
      }
      if (result == 0) {
        FUZZ_CHECK(packet.length == kUntouched && packet.timestampA == static_cast<int64_t>(kUntouched));
        if (log.empty() || retried) return;
        retried = true;
        continue;
      }
      retried = false;
      ++n;
      FUZZ_CHECK(log.size() == 2);
      FUZZ_CHECK(packet.length >= kPacketPrefixSize && packet.length <= maxPacket_);
      FUZZ_CHECK(packet.timestampA == packet.timestampB);
      FUZZ_CHECK(packet.timestampA == pendingTimestamp_);
      pendingTimestamp_ = kNoTimestamp;
      const uint32_t skip = LoadU32LE(buffer_ + 4);
      FUZZ_CHECK(skip <= 3);
    }
  }

  const FuzzInput& in_;
  MemoryStream stream_;
  APEDemuxer* demuxer_ = nullptr;
  ExtraDataRecord* ownRecord_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint32_t maxPacket_ = 0;
  int64_t pendingTimestamp_ = kNoTimestamp;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzInput in = DecodeFuzzInput(data, size);
  HostStubReset();
  HostStubSetFailures(in.choices.hostFailures &
                      (kFailMFICreate | kFailMallocExtraData | kFailKXMalloc | kLeaveProgramEmpty | kLeaveStreamEmpty));
  counting_memory::FailAllocation(in.choices.failAllocation);
  {
    Host prober(in);
    prober.Probe();
  }
  {
    Host player(in);
    player.Play();
  }
  counting_memory::FailAllocation(0);
  HostStubReset();
  FUZZ_CHECK(counting_memory::LiveBlocks() == 0);
  const uint64_t duration = static_cast<uint64_t>(in.choices.seekTargets[1]) & static_cast<uint64_t>(INT64_MAX);
  ChooseInWrappingTable(1 + in.choices.packetsAfterSeek % 16, static_cast<int64_t>(duration | 1),
                        in.choices.seekTargets[0]);
  return 0;
}
