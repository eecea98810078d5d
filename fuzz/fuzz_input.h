// The input of every fuzz target: a fixed block of choices, then the stream's
// bytes. The choices say how the host misbehaves (short reads, an early end,
// failing host-library calls or ones that leave a reference empty, the k-th
// allocation failing) and what it asks of the demuxer (when to fetch the
// extra data, where to seek).
//
// The layout is fixed so that the corpus writer and the targets agree and a
// reproducer can be read by eye: the first kChoiceBytes bytes are the
// choices, everything after them is the stream. A shorter input is an empty
// stream with the choices it has, the rest zero.
#ifndef FUZZ_FUZZ_INPUT_H
#define FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ape/byte_reader.h"
#include "support/ape_fixture.h"
#include "support/memory_stream.h"

struct FuzzChoices {
  uint8_t hostFailures = 0;     // HostStubSetFailures mask (MFICreate, MallocExtraData, KXMalloc
                                // return null; the program or stream reference left empty),
                                // and kChoiceNoRecord
  uint8_t failAllocation = 0;   // the k-th allocation of the module's memory fails; 0: none
  uint8_t faultRead = 0;        // the k-th read of each stream delivers |faultDeliver|; 0: none
  int8_t faultDeliver = 0;      // bytes that read delivers at most, or its result when negative
  uint16_t endAt = 0;           // 0: the stream ends with its bytes; else it ends at endAt - 1
  uint8_t packetsBeforeExtraData = 0;  // packets read before GetExtraData is called
  uint8_t packetsAfterSeek = 0;        // packets read after each seek
  int64_t seekTargets[2] = {0, 0};     // SeekToTime targets, in ticks
};

constexpr size_t kChoiceBytes = 24;

// In |hostFailures|: the parse target gives the parse no extra-data record.
constexpr uint8_t kChoiceNoRecord = 0x80;

struct FuzzInput {
  FuzzChoices choices;
  const uint8_t* stream = nullptr;
  size_t streamSize = 0;
};

inline FuzzInput DecodeFuzzInput(const uint8_t* data, size_t size) {
  uint8_t head[kChoiceBytes] = {};
  const size_t headSize = size < kChoiceBytes ? size : kChoiceBytes;
  for (size_t i = 0; i < headSize; ++i) head[i] = data[i];
  ByteReader r(head, kChoiceBytes);
  FuzzInput in;
  FuzzChoices& c = in.choices;
  c.hostFailures = r.U8();
  c.failAllocation = r.U8();
  c.faultRead = r.U8();
  c.faultDeliver = static_cast<int8_t>(r.U8());
  c.endAt = r.U16();
  c.packetsBeforeExtraData = r.U8();
  c.packetsAfterSeek = r.U8();
  for (int64_t& target : c.seekTargets) {
    const uint64_t low = r.U32();
    const uint64_t high = r.U32();
    target = static_cast<int64_t>(high << 32 | low);
  }
  in.stream = data + headSize;
  in.streamSize = size - headSize;
  return in;
}

// A seek target that the host fuzzer derives from the stream's own frame
// table, so that its seeks reach every case of the choice: a target whose top
// byte is kDerivedTargetTag + a kind is not taken as ticks, its low 56 bits
// are the kind's |amount|. Every other target is taken as it is.
enum class SeekKind : uint8_t {
  kBelowZero,       // -1 - (amount mod 2^40)
  kOnBoundary,      // frame k's timestamp, k = amount mod frames
  kBesideBoundary,  // a tick before (amount even) or after frame k's timestamp, k = (amount / 2) mod frames
  kPastLast,        // the last frame's timestamp + (amount mod 2^40)
  kInsideFrame,     // frame k's timestamp + half a frame's duration, k = amount mod frames
};
constexpr uint8_t kDerivedTargetTag = 0x40;
constexpr uint8_t kSeekKinds = 5;

inline int64_t DerivedSeekTarget(SeekKind kind, uint64_t amount) {
  const uint64_t tag = static_cast<uint64_t>(kDerivedTargetTag + static_cast<uint8_t>(kind)) << 56;
  return static_cast<int64_t>(tag | (amount & ((uint64_t{1} << 56) - 1)));
}

// Makes |stream| misbehave as the choices say.
inline void ApplyStreamFaults(MemoryStream& stream, const FuzzChoices& c) {
  if (c.faultRead != 0) stream.FaultRead(c.faultRead, c.faultDeliver);
  if (c.endAt != 0) stream.EndAt(c.endAt - 1u);
}

// The inverse, for the corpus writer.
inline std::vector<uint8_t> EncodeFuzzInput(const FuzzChoices& c, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out(kChoiceBytes + stream.size());
  out[0] = c.hostFailures;
  out[1] = c.failAllocation;
  out[2] = c.faultRead;
  out[3] = static_cast<uint8_t>(c.faultDeliver);
  PutU16LE(out, 4, c.endAt);
  out[6] = c.packetsBeforeExtraData;
  out[7] = c.packetsAfterSeek;
  for (int i = 0; i < 2; ++i) {
    const uint64_t t = static_cast<uint64_t>(c.seekTargets[i]);
    PutU32LE(out, 8 + 8 * i, static_cast<uint32_t>(t));
    PutU32LE(out, 12 + 8 * i, static_cast<uint32_t>(t >> 32));
  }
  for (size_t i = 0; i < stream.size(); ++i) out[kChoiceBytes + i] = stream[i];
  return out;
}

#endif  // FUZZ_FUZZ_INPUT_H
