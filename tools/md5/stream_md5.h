// The MD5 that streams of the new layout store in their descriptor, computed
// with the system's own digest: OpenSSL's libcrypto on Linux, CNG
// (bcrypt.dll) on Windows, chosen when the tool is built (md5_libcrypto.cc,
// md5_cng.cc).
//
// It covers two runs of the stream, in this order: from the end of the seek
// table to the end of the terminating data (the header data, the frame data
// and the terminating data), then from the end of the descriptor to the end
// of the seek table (the header and the seek table). The descriptor itself,
// which holds the checksum, is not covered; neither is anything around the
// stream (tags, other bytes).
#ifndef TOOLS_MD5_STREAM_MD5_H
#define TOOLS_MD5_STREAM_MD5_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ape/stream_info.h"

using Md5Digest = std::array<uint8_t, 16>;

struct Md5Run {
  uint64_t offset = 0;  // from the start of the stream
  uint64_t length = 0;
};

// The two runs in digest order, from the lengths the descriptor declares;
// nothing when they add up past 2^64.
std::optional<std::array<Md5Run, 2>> StreamMd5Runs(uint32_t descriptorLength, uint32_t headerLength,
                                                   uint32_t seekTableLength, uint32_t headerDataLength,
                                                   uint64_t frameDataLength, uint32_t terminatingDataLength);

// Where each byte of the digest comes from, in digest order: a run of the
// stream read from the file, or the seek table's entries that the parse
// already holds in memory (each entry 4 bytes, little-endian, as stored).
struct Md5Piece {
  bool fromEntries = false;  // the parse's entries; otherwise bytes of the file
  uint64_t offset = 0;       // from the start of the stream, or the first entry
  uint64_t length = 0;       // bytes, or entries
  bool operator==(const Md5Piece& o) const {
    return fromEntries == o.fromEntries && offset == o.offset && length == o.length;
  }
};

struct StreamLengths {
  uint32_t descriptor = 0;
  uint32_t header = 0;
  uint32_t seekTable = 0;
  uint32_t headerData = 0;
  uint64_t frameData = 0;
  uint32_t terminating = 0;
};

// The lengths as the parse read them into |info|: the frame data length of
// both its words.
StreamLengths StreamLengthsOf(const APEStreamInfo& info);

// The pieces of the digest of a stream of |lengths|. The parse reads the
// seek table right after the header's first 24 bytes, whatever length the
// descriptor gives the header, and holds |entriesHeld| entries from there.
// When the header is at least 24 bytes long those entries are bytes that the
// digest's last run covers, so they come from memory and only the bytes
// around them (the header's first 24, anything past the last whole entry)
// are read again; with a shorter header, or no entries held, the whole run is
// read from the file. Holding the bytes from the first read instead would
// cost 4 bytes a frame beyond the module's own tables. Nothing when the
// lengths add up past 2^64.
std::optional<std::vector<Md5Piece>> StreamMd5Pieces(const StreamLengths& lengths, uint32_t entriesHeld);

// One running MD5. A digest the system cannot give (no memory for its state)
// ends the process, as a failed allocation does.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const void* bytes, size_t n);
  // The digest of everything given so far; call it once.
  Md5Digest Final();

 private:
  void* handle_;  // the system's running digest
};

// The checksum of a new-layout stream held whole in memory, with the lengths
// read from its descriptor; nothing when the bytes are too few for the
// descriptor or for the runs it declares.
std::optional<Md5Digest> StreamMd5Of(const std::vector<uint8_t>& stream);

// Writes that checksum into the descriptor of |stream|, as an encoder stores
// it; leaves the stream as it is when StreamMd5Of gives nothing.
void StoreStreamMd5(std::vector<uint8_t>* stream);

#endif  // TOOLS_MD5_STREAM_MD5_H
