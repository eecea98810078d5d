#include "tools/md5/stream_md5.h"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>

#include "ape/byte_reader.h"

namespace {

// The library wants its version checked once before the first use; a digest
// needs no secure memory.
void InitialiseOnce() {
  static const bool done = [] {
    if (gcry_check_version(nullptr) == nullptr) std::abort();
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) { return LoadU32LE(b.data() + at); }

}  // namespace

std::optional<std::array<Md5Run, 2>> StreamMd5Runs(uint32_t descriptorLength, uint32_t headerLength,
                                                   uint32_t seekTableLength, uint32_t headerDataLength,
                                                   uint64_t frameDataLength, uint32_t terminatingDataLength) {
  const uint64_t tablesEnd = static_cast<uint64_t>(descriptorLength) + headerLength + seekTableLength;
  const uint64_t fixed = static_cast<uint64_t>(headerDataLength) + terminatingDataLength;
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
  constexpr uint64_t kHeaderBytesRead = 24;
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
  if (entriesHeld == 0 || l.header < kHeaderBytesRead || kHeaderBytesRead + entryBytes > tables.length) {
    fromFile(tables.offset, tables.offset + tables.length);
    return pieces;
  }
  const uint64_t entriesAt = tables.offset + kHeaderBytesRead;
  fromFile(tables.offset, entriesAt);
  pieces.push_back({true, 0, entriesHeld});
  fromFile(entriesAt + entryBytes, tables.offset + tables.length);
  return pieces;
}

Md5::Md5() : handle_(nullptr) {
  InitialiseOnce();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_MD5, 0) != 0) std::abort();
  handle_ = h;
}

Md5::~Md5() { gcry_md_close(static_cast<gcry_md_hd_t>(handle_)); }

void Md5::Update(const void* bytes, size_t n) { gcry_md_write(static_cast<gcry_md_hd_t>(handle_), bytes, n); }

Md5Digest Md5::Final() {
  Md5Digest out{};
  const unsigned char* d = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_MD5);
  if (d != nullptr) std::memcpy(out.data(), d, out.size());
  return out;
}

std::optional<Md5Digest> StreamMd5Of(const std::vector<uint8_t>& stream) {
  if (stream.size() < 52) return std::nullopt;
  const uint64_t frameData = static_cast<uint64_t>(U32At(stream, 28)) << 32 | U32At(stream, 24);
  const auto runs =
      StreamMd5Runs(U32At(stream, 8), U32At(stream, 12), U32At(stream, 16), U32At(stream, 20), frameData, U32At(stream, 32));
  if (!runs) return std::nullopt;
  Md5 md5;
  for (const Md5Run& r : *runs) {
    if (r.offset > stream.size() || r.length > stream.size() - r.offset) return std::nullopt;
    md5.Update(stream.data() + r.offset, static_cast<size_t>(r.length));
  }
  return md5.Final();
}
