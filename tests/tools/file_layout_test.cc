// The layout reader called directly: where each tag around a stream starts
// and ends, the keys of an APEv2 tag that holds less than it says, and the
// size of an ID3v2 tag in front.
#include "tools/apedemux/file_layout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/apedemux/core_parse.h"
#include "tools/apedemux/layout_output.h"

namespace {

using Part = std::tuple<std::string, uint64_t, uint64_t>;  // id, offset, size

std::unique_ptr<FileStream> Written(const Bytes& bytes) {
  const std::string path = WorkDir() + "/layout.bin";
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  std::string error;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &error);
  EXPECT_NE(file, nullptr) << error;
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
  Put32At(tag, tag.size() - 32 + 16, count);
  return tag;
}

// Two items, the second of which has no end to its key before the footer.
Bytes TagWithOpenKey() {
  Bytes body = {7, 0, 0, 0, 0, 0, 0, 0, 'A', 'r', 't', 'i', 's', 't', 0, 'S', 'o', 'm', 'e', 'o', 'n', 'e'};
  const Bytes open = {4, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e'};
  body = Concat(body, open);
  Bytes tag = ApeTag({}, false);
  Put32At(tag, 12, static_cast<uint32_t>(body.size() + 32));  // size: items and footer
  Put32At(tag, 16, 2);
  return Concat(body, tag);
}

// A footer-only tag without items whose size says |size|.
Bytes EmptyTagOfSize(uint32_t size) {
  Bytes tag = ApeTag({}, false);
  Put32At(tag, 12, size);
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
    const FileLayout layout = LayOut(view, c.stream ? &parse->info() : nullptr);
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
