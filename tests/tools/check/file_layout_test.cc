// The layout reader called directly: where each tag around a stream starts
// and ends, the keys of an APEv2 tag that holds less than it says, its items'
// sizes and flags, and the size of an ID3v2 tag in front.
#include "tools/apedemux/check/file_layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/apedemux/hosting/core_parse.h"
#include "tools/apedemux/platform/system_error.h"
#include "tools/apedemux/render/layout_output.h"

namespace {

using Part = std::tuple<std::string, uint64_t, uint64_t>;  // id, offset, size

std::unique_ptr<FileStream> Written(const Bytes& bytes) {
  const std::string path = WorkDir() + "/layout.bin";
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  OpenRefusal refusal;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &refusal);
  EXPECT_NE(file, nullptr) << SystemErrorText(refusal.error);
  return file;
}

// One frame of 100 bytes: the stream ends at byte 180.
Bytes Stream() { return WithMd5(ApeFixture::NewLayout(1, 100).Build()); }

const std::vector<Part> kStreamParts = {{"descriptor", 0, 52},  {"header", 52, 24},     {"seekTable", 76, 4},
                                        {"headerData", 80, 0},  {"frameData", 80, 100}, {"terminatingData", 180, 0}};

// A footer-only APEv2 tag of the items given, its footer's item count (at
// 16 bytes into the footer) set to |count|.
Bytes TagCounting(const std::vector<std::pair<std::string, std::string>>& items, uint32_t count) {
  Bytes tag = ApeTag(items, false);
  PutU32LE(tag, tag.size() - 32 + 16, count);
  return tag;
}

// Two items, the second of which has no end to its key before the footer.
Bytes TagWithOpenKey() {
  Bytes body = {7, 0, 0, 0, 0, 0, 0, 0, 'A', 'r', 't', 'i', 's', 't', 0, 'S', 'o', 'm', 'e', 'o', 'n', 'e'};
  const Bytes open = {4, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e'};
  body = Concat(body, open);
  Bytes tag = ApeTag({}, false);
  PutU32LE(tag, 12, static_cast<uint32_t>(body.size() + 32));  // size: items and footer
  PutU32LE(tag, 16, 2);
  return Concat(body, tag);
}

// Two text items, "Artist" and |key|, the second's value ("Demo") declared
// |past| bytes longer than the tag holds.
Bytes TagWithValuePastFooter(const std::string& key, uint32_t past) {
  Bytes tag = ApeTag({{"Artist", "Someone"}, {key, "Demo"}}, false);
  PutU32LE(tag, 4 + 4 + 7 + 7, 4 + past);  // the second item's value size
  return tag;
}

// A footer-only tag without items whose size says |size|.
Bytes EmptyTagOfSize(uint32_t size) {
  Bytes tag = ApeTag({}, false);
  PutU32LE(tag, 12, size);
  return tag;
}

struct LayoutCase {
  const char* name;
  Bytes file;
  bool stream;               // the file starts with the stream (else: no stream is given to the reader)
  std::vector<Part> after;   // the parts after the stream's own
  std::vector<std::string> keys;  // of the APEv2 tag, if any
  std::string problem = "";       // of the tail's first part with one
};

std::vector<LayoutCase> LayoutCases() {
  const Bytes s = Stream();
  const Bytes twoItems = ApeTag({{"Artist", "Someone"}, {"Title", "Demo"}}, false);  // 72 bytes
  return {
      {"the stream alone", s, true, {}, {}},
      {"one ID3v1 tag right after the stream", Concat(s, Id3v1Tag()), true, {{"id3v1", 180, 128}}, {}},
      {"an empty APEv2 tag, footer only", Concat(s, ApeTag({}, false)), true, {{"apev2", 180, 32}}, {}},
      {"an APEv2 tag of footer only, then ID3v1", Concat(Concat(s, twoItems), Id3v1Tag()), true,
       {{"apev2", 180, 72}, {"id3v1", 252, 128}}, {"Artist", "Title"}},
      {"an APEv2 item count larger than the items", Concat(s, TagCounting({{"Artist", "Someone"}, {"Title", "Demo"}}, 5)),
       true, {{"apev2", 180, 72}}, {"Artist", "Title"}, "the APEv2 tag declares 5 items, its bytes hold 2"},
      {"a key that runs into the footer", Concat(s, TagWithOpenKey()), true, {{"apev2", 180, 67}}, {"Artist"},
       "the APEv2 tag declares 2 items, its bytes hold 1"},
      // A footer whose size does not fit is a tag that cannot be read, not
      // bytes that belong to nothing.
      {"an APEv2 footer reaching one byte into the stream", Concat(s, EmptyTagOfSize(33)), true, {{"apev2", 180, 32}},
       {}, "the APEv2 footer at byte 180 declares a size of 33 bytes, more than the 32 bytes from byte 180 hold"},
      // A key is shown escaped in the problem's sentence: no byte of a tag
      // reaches the terminal raw.
      {"a key with a line break whose value runs past the footer",
       Concat(s, TagWithValuePastFooter("Ti\ntle\x1b[2J", 6)), true, {{"apev2", 180, 77}},
       {"Artist", "Ti\ntle\x1b[2J"}, "the APEv2 tag's item 2 (Ti\\ntle\\x1b[2J) runs past its footer at byte 225"},
      // What follows the stream and is no tag found from the end: another
      // stream, the items of a tag whose ends are gone, other bytes.
      {"a second stream right after the stream", Concat(s, s), true, {{"secondStream", 180, 180}}, {},
       "a second APE stream (version 3990) starts at byte 180, where the stream ends"},
      {"a second stream after an APEv2 tag with its header", Concat(Concat(s, ApeTag({}, true)), s), true,
       {{"apev2", 180, 64}, {"secondStream", 244, 180}}, {},
       "a second APE stream (version 3990) starts at byte 244, where the stream ends"},
      {"items without a header or footer", Concat(s, Cut(twoItems, 40)), true, {{"apev2", 180, 40}}, {},
       "bytes 180 to 220 hold APEv2 items (the first: Artist), but no APEv2 header or footer"},
      // An item's key is 2 to 255 characters from 0x20 to 0x7E, its flags
      // use the low three bits only: else the bytes are no item.
      {"an item whose key holds a tab", Concat(s, Cut(ApeTag({{"Ar\ttist", "Someone"}}, false), 24)), true,
       {{"otherBytes", 180, 24}}, {}},
      {"an item whose flags set bit 3", Concat(s, Cut(ApeTagOf({{"Artist", "Someone", 8}}, false), 22)), true,
       {{"otherBytes", 180, 22}}, {}},
      {"an item of a one-character key", Concat(s, Cut(ApeTag({{"A", "Someone"}}, false), 17)), true,
       {{"otherBytes", 180, 17}}, {}},
      {"an item whose value runs past the bytes", Concat(s, Cut(ApeTag({{"Artist", "Someone"}}, false), 21)), true,
       {{"otherBytes", 180, 21}}, {}},
      {"a file that is one APEv2 tag", twoItems, false, {{"apev2", 0, 72}}, {"Artist", "Title"}},
      {"an APEv2 footer reaching one byte before the file", EmptyTagOfSize(33), false, {{"apev2", 0, 32}}, {},
       "the APEv2 footer at byte 0 declares a size of 33 bytes, more than the 32 bytes from byte 0 hold"},
  };
}

TEST(FileLayout, PartsAroundTheStream) {
  for (const LayoutCase& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FileStream> file = Written(c.file);
    ASSERT_NE(file, nullptr);
    StreamView view(*file, 0);
    std::unique_ptr<CoreParse> parse = CoreParse::Run(view);
    ASSERT_NE(parse, nullptr);
    ASSERT_EQ(parse->ok(), c.stream);
    const FileLayout layout = ReadLayout(view, c.stream ? &parse->info() : nullptr);
    std::vector<Part> want = c.stream ? kStreamParts : std::vector<Part>{};
    want.insert(want.end(), c.after.begin(), c.after.end());
    std::vector<Part> got;
    std::vector<std::string> keys;
    std::string problem;
    for (const LayoutPart& p : layout.parts) {
      got.emplace_back(PartKey(p.kind), p.offset, p.size);
      if (p.apeTag) {
        keys.clear();
        for (const ApeTagItem& item : p.apeTag->items) keys.push_back(item.key);
      }
      if (problem.empty() && p.problem) problem = TagProblemText(*p.problem);
    }
    EXPECT_EQ(problem, c.problem);
    EXPECT_EQ(got, want);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(layout.fileSize, c.file.size());
    EXPECT_EQ(layout.truncatedBy, 0u);
  }
}

// What the layout read of an item's value, in short: "key type" then
// "text N" (the bytes of text kept) or "cover 'DESCRIPTION' IMAGE" (the
// ImageType's number).
std::string ValueRead(const ApeTagItem& item) {
  std::string out = item.key + " " + std::to_string(static_cast<int>(TypeOf(item)));
  if (!item.valueRead) return out + " unread";
  if (!item.text.empty()) out += " text " + std::to_string(item.text.size()) + " " + item.text.substr(0, 8);
  if (item.cover) {
    out += " cover '" + item.cover->description.substr(0, 8) + "' " +
           std::to_string(static_cast<int>(item.cover->image));
  }
  return out;
}

std::string FieldsRead(const Id3v1Fields& f) {
  return f.title + "|" + f.artist + "|" + f.album + "|" + f.year + "|" + f.comment + "|" +
         (f.track ? std::to_string(*f.track) : "-") + "|" + std::to_string(f.genre);
}

ApeItemBytes Cover(const std::string& key, const std::string& description, const std::string& image) {
  return {key, description + std::string(1, '\0') + image, 2};
}

struct ValuesCase {
  const char* name;
  Bytes tail;  // after the stream
  std::vector<std::string> items;
  std::string id3v1 = "";  // FieldsRead, when there is an ID3v1 tag
};

std::vector<ValuesCase> ValuesCases() {
  const std::string d1024(1024, 'd');
  Bytes pastFooter = TagWithValuePastFooter("Title", 100);
  Bytes cutId3 = Cut(Id3v1TagOf({"Title", "Artist", "Album", "2001", "Comment", 3, 9}), 66);
  return {
      {"covers of every image type, by their first bytes",
       ApeTagOf({Cover("Cover Art (Front)", "f", "\xff\xd8\xff\xe0"),
                 Cover("Cover Art (Back)", "b", std::string("\x89PNG\r\n\x1a\n", 8)),
                 Cover("COVER ART (x)", "", "GIF89a"), Cover("Cover Art (y)", "y", "BMxx"),
                 Cover("Cover Art (z)", "z", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)),
                 Cover("Cover Art (w)", "w", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)),
                 Cover("Cover Art (p)", "p", "\x89PNG")},
                false),
       {"Cover Art (Front) 1 cover 'f' 1", "Cover Art (Back) 1 cover 'b' 2", "COVER ART (x) 1 cover '' 3",
        "Cover Art (y) 1 cover 'y' 4", "Cover Art (z) 1 cover 'z' 5", "Cover Art (w) 1 cover 'w' 0",
        "Cover Art (p) 1 cover 'p' 0"}},
      {"a description of 1024 bytes is one; longer, or none ended, is no cover",
       ApeTagOf({Cover("Cover Art (a)", d1024, "GIF8"), Cover("Cover Art (b)", d1024 + "d", "GIF8"),
                 {"Cover Art (c)", "GIF8", 2}, Cover("Other", "o", "GIF8")},
                false),
       {"Cover Art (a) 1 cover 'dddddddd' 3", "Cover Art (b) 1", "Cover Art (c) 1", "Other 1"}},
      {"text and links kept up to 64 KiB, binary and reserved values not",
       ApeTagOf({{"Lyrics", std::string(70000, 'x'), 0}, {"Site", "http://a", 4}, {"Data", "abc", 2}, {"R", "abc", 6}},
                false),
       {"Lyrics 0 text 65536 xxxxxxxx", "Site 2 text 8 http://a", "Data 1", "R 3"}},
      // A tag already found damaged still gives what its bytes hold, up to
      // its footer.
      {"a value that runs past the footer", pastFooter, {"Artist 0 text 7 Someone", "Title 0 text 4 Demo"}},
      {"ID3v1 with a track", Id3v1TagOf({"T", "A  ", "B", "1999", "C", 12, 0}), {}, "T|A|B|1999|C|12|0"},
      {"ID3v1 whose comment fills its 30 bytes: no track",
       Id3v1TagOf({"T", "", "", "", std::string(30, 'c'), 0, 255}), {}, "T||||" + std::string(30, 'c') + "|-|255"},
      {"ID3v1 whose comment's byte 29 is 0: no track", Id3v1TagOf({"T", "", "", "", "c", 0, 1}), {}, "T||||c|-|1"},
      {"ID3v1 cut before its album's end: what the file holds, no genre", cutId3, {}, "Title|Artist|Alb|||-|255"},
  };
}

TEST(FileLayout, TagValues) {
  for (const ValuesCase& c : ValuesCases()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Concat(Stream(), c.tail);
    std::unique_ptr<FileStream> file = Written(bytes);
    ASSERT_NE(file, nullptr);
    StreamView view(*file, 0);
    std::unique_ptr<CoreParse> parse = CoreParse::Run(view);
    ASSERT_TRUE(parse != nullptr && parse->ok());
    const FileLayout layout = ReadLayout(view, &parse->info(), TagValues::kRead);
    std::vector<std::string> items;
    std::string id3v1;
    for (const LayoutPart& p : layout.parts) {
      if (p.apeTag) {
        for (const ApeTagItem& item : p.apeTag->items) items.push_back(ValueRead(item));
      }
      if (p.id3v1) id3v1 = FieldsRead(*p.id3v1);
    }
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(id3v1, c.id3v1);
    // Without the values, the layout reads none.
    for (const LayoutPart& p : ReadLayout(view, &parse->info()).parts) {
      EXPECT_FALSE(p.id3v1.has_value());
      if (p.apeTag) {
        for (const ApeTagItem& item : p.apeTag->items) EXPECT_FALSE(item.valueRead);
      }
    }
  }
}

// An APEv2 tag's items as their bytes hold them: the value sizes and flags
// that no output shows.
TEST(FileLayout, ApeTagItemsAsTheirBytesHoldThem) {
  const Bytes tag = ApeTagOf({{"Artist", "Someone", 0}, {"Cover Art (Front)", "\x01\x02\x03", 2}}, false);
  std::unique_ptr<FileStream> file = Written(Concat(Stream(), tag));
  ASSERT_NE(file, nullptr);
  StreamView view(*file, 0);
  std::unique_ptr<CoreParse> parse = CoreParse::Run(view);
  ASSERT_TRUE(parse != nullptr && parse->ok());
  const FileLayout layout = ReadLayout(view, &parse->info());
  ASSERT_EQ(layout.parts.back().kind, PartKind::kApeV2);
  const std::optional<ApeTagFacts>& facts = layout.parts.back().apeTag;
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->read, ApeTagRead::kItems);
  EXPECT_EQ(facts->version, 2000u);
  EXPECT_EQ(facts->declaredItems, 2u);
  ASSERT_EQ(facts->items.size(), 2u);
  EXPECT_EQ(facts->items[0].key, "Artist");
  EXPECT_EQ(facts->items[0].valueBytes, 7u);
  EXPECT_EQ(facts->items[0].flags, 0u);
  EXPECT_EQ(facts->items[1].key, "Cover Art (Front)");
  EXPECT_EQ(facts->items[1].valueBytes, 3u);
  EXPECT_EQ(facts->items[1].flags, 2u);
  EXPECT_FALSE(layout.parts.back().problem.has_value());
}

// A tag of any number of items is read in the memory of kTagItemsKept: all
// of them counted, the first ones kept (and their values read), whether the
// footer counts them all or fewer.
TEST(FileLayout, ManyItemsCountedFirstKept) {
  struct Row {
    const char* name;
    uint32_t declared;  // the footer's and header's item count
    std::string problem;
  };
  const Row rows[] = {
      {"as declared", 1000000, ""},
      {"more than declared", 5, "the APEv2 tag declares 5 items, its bytes hold 1000000"},
  };
  Bytes tag = ManyItemsTag(1000000);
  const Bytes stream = Stream();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PutU32LE(tag, 16, row.declared);
    PutU32LE(tag, tag.size() - 32 + 16, row.declared);
    std::unique_ptr<FileStream> file = Written(Concat(stream, tag));
    ASSERT_NE(file, nullptr);
    StreamView view(*file, 0);
    std::unique_ptr<CoreParse> parse = CoreParse::Run(view);
    ASSERT_TRUE(parse != nullptr && parse->ok());
    for (const TagValues values : {TagValues::kSkip, TagValues::kRead}) {
      const FileLayout layout = ReadLayout(view, &parse->info(), values);
      const LayoutPart& p = layout.parts.back();
      ASSERT_TRUE(p.apeTag.has_value());
      EXPECT_EQ(p.apeTag->itemsHeld, 1000000u);
      ASSERT_EQ(p.apeTag->items.size(), kTagItemsKept);
      EXPECT_EQ(p.apeTag->items.front().key, "K0000000");
      EXPECT_EQ(p.apeTag->items.back().key, "K0000063");
      EXPECT_EQ(p.apeTag->items.back().valueRead, values == TagValues::kRead);
      EXPECT_EQ(p.problem ? TagProblemText(*p.problem) : "", row.problem);
      const Json json = LayoutJson(layout).at("parts").back();
      EXPECT_EQ(json.at("itemsHeld"), 1000000u);
      EXPECT_EQ(json.at("keys").size(), kTagItemsKept);
      EXPECT_EQ(json.at("listComplete"), false);
      if (values == TagValues::kRead) EXPECT_EQ(json.at("itemValues").size(), kTagItemsKept);
    }
  }
}

// The ID3v2 header: "ID3", version and revision (neither 0xFF), flags (0x10:
// a 10-byte footer follows, as ID3v2.4 allows), then the body's size in four
// bytes of seven bits each, the highest first.
struct Id3Case {
  const char* name;
  Bytes header;
  std::optional<uint64_t> size;  // header, body and footer
};

const Id3Case kId3[] = {
    {"an empty body", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, 10},
    {"a body of 127 bytes", {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0x7F}, 10 + 127},
    {"a body of 16 KiB", {'I', 'D', '3', 3, 0, 0, 0, 1, 0, 0}, 10 + 16384},
    {"a body of 2 MiB", {'I', 'D', '3', 3, 0, 0, 1, 0, 0, 0}, 10 + 2097152},
    {"a body of 256 MiB less one byte", {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 268435455},
    {"every byte of the size", {'I', 'D', '3', 4, 0, 0, 1, 2, 3, 4}, 10 + (1 << 21) + (2 << 14) + (3 << 7) + 4},
    {"ID3v2.4 with its footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5}, 10 + 5 + 10},
    {"version 0xFF", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0}, std::nullopt},
    {"revision 0xFF", {'I', 'D', '3', 4, 0xFF, 0, 0, 0, 0, 0}, std::nullopt},
    {"a size byte with its top bit", {'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0}, std::nullopt},
    {"no ID3 signature", {'I', 'D', '2', 4, 0, 0, 0, 0, 0, 0}, std::nullopt},
    {"shorter than the header", {'I', 'D', '3', 4, 0, 0, 0, 0, 0}, std::nullopt},
};

TEST(FileLayout, Id3v2TagSize) {
  for (const Id3Case& c : kId3) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FileStream> file = Written(c.header);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(Id3v2TagSize(*file), c.size);
  }
}

}  // namespace
