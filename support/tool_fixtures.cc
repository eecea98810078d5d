#include "support/tool_fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/crafted_streams.h"
#include "tools/demo_stream/demo_stream.h"
#include "tools/md5/stream_md5.h"

// A length above the current size would pad with zeros instead of cutting.
Bytes Cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Call this on the finished stream: a covered byte changed afterwards no longer matches the
// checksum, which is how WriteVerifyTree makes its damaged file.
Bytes WithMd5(Bytes stream) {
  StoreStreamMd5(&stream);
  return stream;
}

Bytes ApeTag(const std::vector<std::pair<std::string, std::string>>& items, bool withHeader) {
  std::vector<ApeItemBytes> texts;
  for (const auto& [key, value] : items) texts.push_back({key, value, 0});
  return ApeTagOf(texts, withHeader);
}

Bytes ApeTagOf(const std::vector<ApeItemBytes>& items, bool withHeader) {
  Bytes body;
  for (const auto& [key, value, flags] : items) {
    AppendU32LE(body, static_cast<uint32_t>(value.size()));
    AppendU32LE(body, flags);
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
  }
  // Header and footer: "APETAGEX", version 2000, the size of the items and
  // footer, the item count, the flags (bit 31: a header is present; bit 29:
  // this is the header), 8 reserved bytes.
  auto block = [&](bool isHeader) {
    Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    AppendU32LE(b, 2000);
    AppendU32LE(b, static_cast<uint32_t>(body.size() + 32));
    AppendU32LE(b, static_cast<uint32_t>(items.size()));
    AppendU32LE(b, (withHeader ? 1u << 31 : 0) | (isHeader ? 1u << 29 : 0));
    b.resize(b.size() + 8, 0);
    return b;
  };
  Bytes out = withHeader ? block(true) : Bytes{};
  return Concat(Concat(out, body), block(false));
}

Bytes Id3v2Tag() { return {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}; }

Bytes Id3v1Tag() { return Id3v1TagOf({"Demo", "", "", "", "", 0, 255}); }

Bytes Id3v1TagOf(const Id3v1Bytes& f) {
  Bytes tag(128, 0);
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  // Longer text is cut to |n| bytes and shorter text keeps the zeros behind it. A text that fills
  // its field has no terminator.
  const auto put = [&](const std::string& text, size_t at, size_t n) {
    std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min(n, text.size())), tag.begin() + at);
  };
  put(f.title, 3, 30);
  put(f.artist, 33, 30);
  put(f.album, 63, 30);
  put(f.year, 93, 4);
  put(f.comment, 97, 30);
  // Must follow the comment, whose 30 bytes reach through 126: the track number takes over the
  // last two of them. Track 0 leaves the comment whole.
  if (f.track != 0) {
    tag[125] = 0;
    tag[126] = f.track;
  }
  tag[127] = f.genre;
  return tag;
}

Bytes TagValuesTag() {
  // The explicit lengths are needed because the data holds zero bytes, at which a plain C string
  // would end. Here 26 is 9 for the name, 1 for its zero and 16 of image data.
  const std::string png("front.png\0\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 26);
  const std::string jpeg("\0\xff\xd8\xff\xe0\0\x10JFIF", 11);
  // The texts mix line breaks, terminal escapes, bytes that are not valid UTF-8 and a long value.
  // The pictures come with a description, with an empty one (a leading zero byte) and with no zero
  // byte at all. Flags 2 mark binary items, 4 a link, and 6 sets both type bits.
  return ApeTagOf({{"Title", "Line one\nline two\t\x1b[31mred\x1b[0m \\ back\r", 0},
                   {"Artist", "Caf\xc3\xa9 \xff\xfe \xe2\x80", 0},
                   {"Comment", std::string(150, 'a') + std::string(100, 'b'), 0},
                   {"Cover Art (Front)", png, 2},
                   {"cover art (back)", jpeg, 2},
                   {"Cover Art (Other)", "no description", 2},
                   {"Notes", std::string("\x01\x02\x03", 3), 2},
                   {"Homepage", "http://example.org/", 4},
                   {"Odd\tkey", "", 6}},
                  true);
}

Bytes ManyItemsTag(size_t count) {
  std::vector<std::pair<std::string, std::string>> items;
  for (size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    items.emplace_back("K" + std::string(number.size() < 7 ? 7 - number.size() : 0, '0') + number, "v");
  }
  return ApeTag(items, true);
}

ApeFixture RegionsFixture() {
  ApeFixture f = ApeFixture::NewLayout(3, 401);
  // The variants in ToolFixtures balance their declared lengths against these 44 bytes, so
  // changing the size means changing them too.
  f.headerData = Bytes(44, 0x5A);
  f.trailer = Bytes(20, 0xC3);
  f.terminatingDataLength = 20;
  return f;
}

std::vector<ToolFixture> ToolFixtures() {
  std::vector<ToolFixture> out;
  const Bytes demo = DemoStream();
  out.push_back({"demo.ape", demo});

  ApeFixture old = ApeFixture::OldLayout(3, 1001);
  old.formatFlags = 4 | 16;  // a peak level, then a seek-table element count
  old.finalFrameBlockCount = 5000;
  out.push_back({"old.ape", old.Build()});

  out.push_back({"one-frame.ape", WithMd5(ApeFixture::NewLayout(1, 999).Build())});
  out.push_back({"no-frames.ape", WithMd5(ApeFixture::NewLayout(0, 0).Build())});
  out.push_back({"regions.ape", WithMd5(RegionsFixture().Build())});
  // A seek table declared 2 bytes longer than its 3 entries: the checksum
  // covers those 2 bytes (here the first two of the header data as written).
  ApeFixture tail = RegionsFixture();
  tail.seekTableLength = 4 * 3 + 2;
  tail.headerDataLength = 42;
  out.push_back({"seek-table-tail.ape", WithMd5(tail.Build())});
  // Headers declared longer and shorter than the 24 bytes written: the
  // checksum's header and seek table are where the declared lengths put them,
  // 4 bytes off the seek table that the parse reads after 24 header bytes.
  ApeFixture header28 = RegionsFixture();
  header28.headerLength = 28;
  header28.headerDataLength = 40;
  out.push_back({"header-28.ape", WithMd5(header28.Build())});
  ApeFixture header20 = RegionsFixture();
  header20.headerLength = 20;
  header20.headerDataLength = 48;
  out.push_back({"header-20.ape", WithMd5(header20.Build())});

  const Bytes apeTag = ApeTag({{"Artist", "Someone"}, {"Title", "Demo"}}, true);
  out.push_back({"tagged.ape", Concat(Concat(demo, apeTag), Id3v1Tag())});
  out.push_back({"tag-values.ape", Concat(Concat(demo, TagValuesTag()),
                                          Id3v1TagOf({"A title of thirty bytes, whole", "Someone  ", "Album",
                                                      "1999", "Track 7", 7, 17}))});
  Bytes pastFooter = ApeTag({{"Artist", "Someone"}, {"Title", "Demo"}}, false);
  PutU32LE(pastFooter, 22, 40);  // "Title": 40 bytes declared, 4 held before the footer
  out.push_back({"tag-value-past-footer.ape", Concat(demo, pastFooter)});
  const Bytes junk(100, 0xEE);
  out.push_back({"junk-after.ape", Concat(demo, junk)});
  out.push_back({"footer-tag-junk.ape", Concat(Concat(demo, apeTag), junk)});
  out.push_back({"old-tagged.ape", Concat(old.Build(), ApeTag({{"Album", "Old"}}, false))});
  out.push_back({"many-items.ape", Concat(demo, ManyItemsTag(70))});
  out.push_back({"second-stream.ape", Concat(demo, demo)});
  Bytes signatures = apeTag;
  signatures[7] = 'Y';                     // the header's "APETAGEX"
  signatures[signatures.size() - 25] = 'Y';  // the footer's
  out.push_back({"tag-signatures.ape", Concat(demo, signatures)});
  Bytes id3v1Signature = Id3v1Tag();
  id3v1Signature[2] = 'X';
  out.push_back({"id3v1-signature.ape", Concat(Concat(demo, apeTag), id3v1Signature)});

  out.push_back({"not-ape.bin", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}});
  out.push_back({"id3-in-front.ape", Concat(Id3v2Tag(), demo)});

  out.push_back({"version-3900.ape", CraftedStream("Version3900").bytes});
  out.push_back({"version-3991.ape", CraftedStream("Version3991").bytes});

  out.push_back({"tiny.ape", Bytes{'M', 'A'}});
  out.push_back({"short-header.ape", Cut(demo, 40)});
  out.push_back({"short-seek-table.ape", Cut(demo, 82)});

  out.push_back({"too-many-frames.ape", CraftedStream("TooManyFrames").bytes});
  out.push_back({"seek-table-too-short.ape", CraftedStream("SeekTableShorterThanFrames").bytes});
  const Bytes& decreasing = CraftedStream("OffsetsDecreaseTwice").bytes;
  out.push_back({"decreasing.ape", decreasing});
  out.push_back({"id3-decreasing.ape", Concat(Id3v2Tag(), decreasing)});

  out.push_back({"cut-frames.ape", Cut(demo, kCutFramesLength)});
  // Damage where a stream starts: a zeroed first 4 KiB, a signature with a
  // bit flipped ('C' read as 'B'), the descriptor and header behind it whole.
  Bytes zeroed = demo;
  std::fill(zeroed.begin(), zeroed.begin() + 4096, 0);
  out.push_back({"zeroed-start.ape", zeroed});
  Bytes flipped = demo;
  flipped[2] ^= 0x01;
  out.push_back({"flipped-signature.ape", flipped});
  // An ID3v2 tag of 100 bytes (a body of 90) with no whole stream behind it:
  // the file cut inside it, cut where it ends, and one whose size (syncsafe
  // 0x7F7F7F7F) runs past the end of the file, the stream right behind its
  // 10-byte header.
  const Bytes id3Of100 = Concat(Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 90}, Bytes(90, 0));
  out.push_back({"id3-cut.ape", Cut(id3Of100, 50)});
  out.push_back({"id3-alone.ape", id3Of100});
  out.push_back({"id3-size-past-end.ape", Concat(Bytes{'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, demo)});
  // Lengths and fields past what the file or the module holds: a header
  // data length of 0xFFFFFFFF (its sum wraps 32 bits), version 65535, a
  // seek table declared 1 MiB long whose one entry puts frame 0 at byte 80.
  Bytes wrap = demo;
  PutU32LE(wrap, 20, 0xFFFFFFFF);
  out.push_back({"header-data-wraps.ape", wrap});
  Bytes v65535 = demo;
  v65535[4] = 0xFF;
  v65535[5] = 0xFF;
  out.push_back({"version-65535.ape", v65535});
  ApeFixture longTable = ApeFixture::NewLayout(1, 999);
  longTable.seekTableLength = 1u << 20;
  longTable.seekTable = std::vector<uint32_t>{80};
  out.push_back({"seek-table-past-end.ape", longTable.Build()});
  // A version the module turns down whose header's figures are no stream's.
  ApeFixture odd = ApeFixture::OldLayout(2, 100);
  odd.version = 3920;
  odd.channelCount = 0;
  odd.sampleRate = 0;
  out.push_back({"odd-figures.ape", odd.Build()});
  out.push_back({"cut-last-frame.ape", Cut(demo, 16000)});

  // Frame 0 claims nearly 2 GiB.
  out.push_back({"huge-frame.ape", CraftedStream("FrameOfNearly2GiB").bytes});
  return out;
}

namespace {

bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::error_code ec;
  // The error code is not looked at: if the folder is missing, the file fails to open and the
  // final check returns false.
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so a late write error also shows in the result.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

bool WriteVerifyTree(const std::string& dir) {
  const std::filesystem::path tree = std::filesystem::path(dir) / "tree";
  const Bytes demo = DemoStream();
  Bytes damaged = demo;
  damaged[200] ^= 0x01;  // inside frame 0: the MD5 no longer matches
  // An APEv2 tag whose footer declares 3 items for the 2 it holds.
  Bytes tag = ApeTag({{"Artist", "Someone"}, {"Title", "Demo"}}, false);
  tag[tag.size() - 32 + 16] = 3;
  ApeFixture old = ApeFixture::OldLayout(3, 1001);
  const std::pair<const char*, Bytes> files[] = {
      {"albums/Good.APE", demo},
      {"albums/damaged.ape", damaged},
      {"albums/tag-count.ape", Concat(demo, tag)},
      {"albums/cover.jpg", Bytes(10, 0xFF)},
      {"scans/front.jpg", Bytes(10, 0xFF)},
      {"old/old.ape", old.Build()},
      {"tag-in-front.ape", Concat(Id3v2Tag(), demo)},
      {"v3920.ape", CraftedStream("Version3920").bytes},
      {"not-ape.ape", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}},
  };
  for (const auto& [name, bytes] : files) {
    if (!WriteFile(tree / name, bytes)) return false;
  }
  return true;
}
