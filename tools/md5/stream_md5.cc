/*
 * Turns the lengths a descriptor declares into the byte ranges its MD5 covers, and digests them.
 * StreamMd5Runs does the arithmetic for both users: StreamMd5Pieces splits the ranges between file
 * reads and seek entries already in memory, while StreamMd5Of hashes a stream held whole. Digest
 * order differs from stream order, so the ranges must be fed as listed.
 */
#include "tools/md5/stream_md5.h"

#include <algorithm>

#include "ape/byte_reader.h"
#include "ape/stream_header.h"

std::optional<std::array<Md5Run, 2>> StreamMd5Runs(uint32_t descriptorLength, uint32_t headerLength,
                                                   uint32_t seekTableLength, uint32_t headerDataLength,
                                                   uint64_t frameDataLength, uint32_t terminatingDataLength) {
  // Widened before adding, since three 32-bit lengths can pass 2^32.
  const uint64_t tablesEnd = static_cast<uint64_t>(descriptorLength) + headerLength + seekTableLength;
  const uint64_t fixed = static_cast<uint64_t>(headerDataLength) + terminatingDataLength;
  // Neither subtraction can go below zero, as both sums stay under 2^35. Passing this also means
  // that no run's offset plus length wraps, which StreamMd5Pieces relies on.
  if (frameDataLength > UINT64_MAX - tablesEnd - fixed) return std::nullopt;
  std::array<Md5Run, 2> runs;
  runs[0] = {tablesEnd, fixed + frameDataLength};
  runs[1] = {descriptorLength, tablesEnd - descriptorLength};
  return runs;
}

StreamLengths StreamLengthsOf(const APEStreamInfo& info) {
  StreamLengths l;
  l.descriptor = info.descriptorLength;
  l.header = info.headerLength;
  l.seekTable = info.seekTableLength;
  l.headerData = info.headerDataLength;
  l.frameData = APEFrameDataLength(info);
  l.terminating = info.terminatingDataLength;
  return l;
}

std::optional<std::vector<Md5Piece>> StreamMd5Pieces(const StreamLengths& l, uint32_t entriesHeld) {
  // The parse reads the seek table after this many bytes of the header.
  constexpr uint64_t kHeaderBytesRead = kNewHeaderBytes;
  const auto runs = StreamMd5Runs(l.descriptor, l.header, l.seekTable, l.headerData, l.frameData, l.terminating);
  if (!runs) return std::nullopt;
  const Md5Run& rest = (*runs)[0];
  const Md5Run& tables = (*runs)[1];
  std::vector<Md5Piece> pieces;
  auto fromFile = [&](uint64_t from, uint64_t to) {
    if (to > from) pieces.push_back({false, from, to - from});
  };
  fromFile(rest.offset, rest.offset + rest.length);
  const uint64_t entryBytes = 4 * static_cast<uint64_t>(entriesHeld);
  // With descriptor 52, header 32, seek table 40 and 10 entries held, the tables run is 72 bytes
  // and 24 + 40 fits: file bytes 52 to 76, the 10 entries, then file bytes 116 to 124.
  if (entriesHeld == 0 || l.header < kHeaderBytesRead || kHeaderBytesRead + entryBytes > tables.length) {
    fromFile(tables.offset, tables.offset + tables.length);
    return pieces;
  }
  const uint64_t entriesAt = tables.offset + kHeaderBytesRead;
  fromFile(tables.offset, entriesAt);
  // Offset and length count entries here, not bytes.
  pieces.push_back({true, 0, entriesHeld});
  fromFile(entriesAt + entryBytes, tables.offset + tables.length);
  return pieces;
}

std::optional<Md5Digest> StreamMd5Of(const std::vector<uint8_t>& stream) {
  if (stream.size() < kDescriptorBytes) return std::nullopt;
  ByteReader r(stream.data() + kDescriptorLengthsOffset, kDescriptorLengthsBytes);
  APEStreamInfo d{};
  DecodeDescriptorLengths(r, &d);
  const auto runs = StreamMd5Runs(d.descriptorLength, d.headerLength, d.seekTableLength, d.headerDataLength,
                                  APEFrameDataLength(d), d.terminatingDataLength);
  if (!runs) return std::nullopt;
  Md5 md5;
  for (const Md5Run& run : *runs) {
    // Compared by subtraction, so a huge declared length cannot wrap past the check.
    if (run.offset > stream.size() || run.length > stream.size() - run.offset) return std::nullopt;
    md5.Update(stream.data() + run.offset, static_cast<size_t>(run.length));
  }
  return md5.Final();
}

void StoreStreamMd5(std::vector<uint8_t>* stream) {
  const std::optional<Md5Digest> md5 = StreamMd5Of(*stream);
  // A digest exists only for streams of at least kDescriptorBytes, so the copy has its room.
  if (md5) std::copy(md5->begin(), md5->end(), stream->begin() + kDescriptorMd5Offset);
}
