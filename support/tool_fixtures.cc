#include "support/tool_fixtures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ape/stream_info.h"
#include "tools/demo_stream/demo_stream.h"
#include "tools/md5/stream_md5.h"

namespace {

void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes Cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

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
    Put32(body, static_cast<uint32_t>(value.size()));
    Put32(body, flags);
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
  }
  // Header and footer: "APETAGEX", version 2000, the size of the items and
  // footer, the item count, the flags (bit 31: a header is present; bit 29:
  // this is the header), 8 reserved bytes.
  auto block = [&](bool isHeader) {
    Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    Put32(b, 2000);
    Put32(b, static_cast<uint32_t>(body.size() + 32));
    Put32(b, static_cast<uint32_t>(items.size()));
    Put32(b, (withHeader ? 1u << 31 : 0) | (isHeader ? 1u << 29 : 0));
    b.resize(b.size() + 8, 0);
    return b;
  };
  Bytes out = withHeader ? block(true) : Bytes{};
  return Concat(Concat(out, body), block(false));
}

void Put32At(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Id3v1Tag() { return Id3v1TagOf({"Demo", "", "", "", "", 0, 255}); }

Bytes Id3v1TagOf(const Id3v1Bytes& f) {
  Bytes tag(128, 0);
  tag[0] = 'T';
  tag[1] = 'A';
  tag[2] = 'G';
  const auto put = [&](const std::string& text, size_t at, size_t n) {
    std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min(n, text.size())), tag.begin() + at);
  };
  put(f.title, 3, 30);
  put(f.artist, 33, 30);
  put(f.album, 63, 30);
  put(f.year, 93, 4);
  put(f.comment, 97, 30);
  if (f.track != 0) {
    tag[125] = 0;
    tag[126] = f.track;
  }
  tag[127] = f.genre;
  return tag;
}

Bytes TagValuesTag() {
  const std::string png("front.png\0\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 26);
  const std::string jpeg("\0\xff\xd8\xff\xe0\0\x10JFIF", 11);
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
  Put32At(pastFooter, 22, 40);  // "Title": 40 bytes declared, 4 held before the footer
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
  Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  id3.insert(id3.end(), demo.begin(), demo.end());
  out.push_back({"id3-in-front.ape", id3});

  ApeFixture v3900 = ApeFixture::OldLayout(2, 100);
  v3900.version = 3900;
  out.push_back({"version-3900.ape", v3900.Build()});
  ApeFixture v3991 = ApeFixture::NewLayout(2, 100);
  v3991.version = 3991;
  out.push_back({"version-3991.ape", v3991.Build()});

  out.push_back({"tiny.ape", Bytes{'M', 'A'}});
  out.push_back({"short-header.ape", Cut(demo, 40)});
  out.push_back({"short-seek-table.ape", Cut(demo, 82)});

  ApeFixture many = ApeFixture::NewLayout(2, 100);
  many.totalFrames = kMaxTotalFrames + 1;
  out.push_back({"too-many-frames.ape", many.Build()});

  ApeFixture shortTable = DemoStreamFixture();
  const std::vector<uint32_t> all = shortTable.FrameOffsets();
  shortTable.seekTable = std::vector<uint32_t>(all.begin(), all.begin() + 3);
  out.push_back({"seek-table-too-short.ape", shortTable.Build()});

  ApeFixture decreasing = DemoStreamFixture();
  std::vector<uint32_t> offsets = decreasing.FrameOffsets();
  offsets[4] = offsets[2] - 1;  // frame 4 before frame 3
  offsets[7] = 200;             // frame 7 before frame 6
  decreasing.seekTable = offsets;
  out.push_back({"decreasing.ape", decreasing.Build()});
  Bytes id3Decreasing = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  const Bytes decreasingBytes = decreasing.Build();
  id3Decreasing.insert(id3Decreasing.end(), decreasingBytes.begin(), decreasingBytes.end());
  out.push_back({"id3-decreasing.ape", id3Decreasing});

  out.push_back({"cut-frames.ape", Cut(demo, kCutFramesLength)});

  // Frame 0 claims nearly 2 GiB: a host that sized its buffer by
  // GetMaxPacketSize alone would need all of it for a file of a few bytes.
  ApeFixture huge = ApeFixture::NewLayout(3, 100);
  std::vector<uint32_t> far = huge.FrameOffsets();
  far[1] = 0x7FFFFF00;
  far[2] = 0x7FFFFF10;
  huge.seekTable = far;
  out.push_back({"huge-frame.ape", huge.Build()});
  return out;
}

namespace {

bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
  ApeFixture v3920 = ApeFixture::OldLayout(2, 100);
  v3920.version = 3920;
  Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  id3.insert(id3.end(), demo.begin(), demo.end());
  const std::pair<const char*, Bytes> files[] = {
      {"albums/Good.APE", demo},
      {"albums/damaged.ape", damaged},
      {"albums/tag-count.ape", Concat(demo, tag)},
      {"albums/cover.jpg", Bytes(10, 0xFF)},
      {"scans/front.jpg", Bytes(10, 0xFF)},
      {"old/old.ape", old.Build()},
      {"tag-in-front.ape", id3},
      {"v3920.ape", v3920.Build()},
      {"not-ape.ape", Bytes{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}},
  };
  for (const auto& [name, bytes] : files) {
    if (!WriteFile(tree / name, bytes)) return false;
  }
  return true;
}
