// What verify finds in one file: each problem at its edge, the MD5's
// verdict, and the regions the stored MD5 covers. Each row is checked by
// calling the check itself (VerifyFile), and all of a table's rows once more
// through the tool, in one run of verify --json, whose entries must tell
// what the check found.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support/samples.h"
#include "support/tool_fixtures.h"
#include "tests/tools/tool_cases.h"
#include "tests/tools/tool_runner.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/render/verify_output.h"
#include "tools/demo_stream/demo_stream.h"
#include "tools/md5/stream_md5.h"

namespace {

using Json = nlohmann::json;

std::string HexOf(const uint8_t* b, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b[i]);
    out += text;
  }
  return out;
}

// The stream's header fields as verify tells them.
struct StreamSeen {
  int version = 0;
  int compressionLevel = 0;
  int channels = 0;
  uint32_t sampleRate = 0;
  int bitsPerSample = 0;  // 0: not read
  uint32_t frames = 0;
};

// What verify found in a file, as the check gives it or as the file's JSON
// entry tells it: a row's expectations are checked against both.
struct Found {
  bool readFailed = false;
  std::vector<std::string> problems;  // their messages, in order
  std::vector<std::string> problemChecks;  // their checks' names, in order
  std::optional<uint64_t> firstProblemOffset;
  std::string verdict;  // "ok", "damaged", "notTaken", ...
  std::string message;  // the line's detail
  std::string md5;      // "match", "mismatch", "none" (old layout), "unchecked"
  std::string storedMd5;    // hex; "" when none was read
  std::string computedMd5;  // hex; "" when none was computed
  uint64_t streamOffset = 0;
  std::optional<StreamSeen> stream;
  std::vector<std::string> parts;  // the layout's parts, in order
};

Found FoundOf(const VerifyResult& r) {
  Found f;
  f.readFailed = r.readFault.has_value();
  // The words are the renderer's, over the check's own values.
  for (const VerifyProblem& p : r.problems) {
    f.problems.push_back(ProblemText(r, p));
    f.problemChecks.push_back(ProblemCheck(r, p));
  }
  if (!r.problems.empty()) {
    const Json first = ProblemJson(r, r.problems[0]);
    if (first.at("offsetBytes").is_number()) f.firstProblemOffset = first.at("offsetBytes").get<uint64_t>();
  }
  f.verdict = VerdictKey(r.verdict);
  f.message = DetailText(r);
  f.md5 = Md5StatusKey(r.md5);
  if (r.header && r.header->storedMd5) f.storedMd5 = HexOf(r.header->storedMd5->data(), 16);
  if (r.computedMd5) f.computedMd5 = HexOf(r.computedMd5->data(), r.computedMd5->size());
  f.streamOffset = r.streamOffset;
  if (r.header) {
    const HeaderFields& h = *r.header;
    f.stream = StreamSeen{h.version, h.compressionLevel, h.channels, h.sampleRate, h.bitsPerSample, h.frames};
  }
  if (r.layout) {
    for (const LayoutPart& part : r.layout->parts) f.parts.push_back(PartKey(part.kind));
  }
  return f;
}

Found FoundOf(const Json& entry) {
  Found f;
  f.readFailed = entry.contains("error");
  for (const Json& p : entry.at("problems")) {
    f.problems.push_back(p.at("message").get<std::string>());
    f.problemChecks.push_back(p.at("check").get<std::string>());
  }
  if (!f.problems.empty() && entry.at("problems")[0].at("offsetBytes").is_number()) {
    f.firstProblemOffset = entry.at("problems")[0].at("offsetBytes").get<uint64_t>();
  }
  f.verdict = entry.at("verdict").get<std::string>();
  f.message = entry.at("message").get<std::string>();
  const Json& md5 = entry.at("md5");
  f.md5 = md5.at("status").get<std::string>();
  if (md5.at("storedMd5").is_string()) f.storedMd5 = md5.at("storedMd5").get<std::string>();
  if (md5.at("computedMd5").is_string()) f.computedMd5 = md5.at("computedMd5").get<std::string>();
  f.streamOffset = entry.at("streamOffsetBytes").get<uint64_t>();
  if (entry.at("stream").is_object()) {
    const Json& h = entry.at("stream");
    f.stream = StreamSeen{h.at("version").get<int>(), h.at("compressionLevel").get<int>(), h.at("channels").get<int>(),
                          h.at("sampleRateHz").get<uint32_t>(),
                          h.at("bitsPerSample").is_null() ? 0 : h.at("bitsPerSample").get<int>(),
                          h.at("frames").get<uint32_t>()};
  }
  if (entry.at("layout").is_object()) {
    for (const Json& part : entry.at("layout").at("parts")) f.parts.push_back(part.at("part").get<std::string>());
  }
  return f;
}

// What verify finds of |bytes| written to |dir|/|name|, calling the check.
Found CheckedFile(const std::string& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  WriteText(dir + "/" + name, std::string(bytes.begin(), bytes.end()));
  const std::atomic<bool> stop{false};
  return FoundOf(VerifyFile(dir + "/" + name, stop));
}

// Every row of |rows| whose file is there (|bytesOf| gives none for a
// sample that is absent), through the tool in one run of `verify --json -j 1`
// over the files written to |dir| under |nameOf|'s names: no read fails, the
// run exits |exitCode|, and |expect| checks each row against what its JSON
// entry tells.
template <typename Row, size_t N, typename BytesOf, typename NameOf, typename Expect>
void EveryRowThroughTheTool(const std::string& dir, const Row (&rows)[N], int exitCode, BytesOf bytesOf, NameOf nameOf,
                            Expect expect) {
  std::filesystem::create_directories(dir);
  std::vector<const Row*> taken;
  std::vector<std::pair<std::string, Bytes>> files;
  std::string args = "--json verify -j 1";
  for (const Row& row : rows) {
    std::optional<Bytes> bytes = bytesOf(row);
    if (!bytes) continue;
    taken.push_back(&row);
    files.emplace_back(nameOf(row), std::move(*bytes));
    WriteText(dir + "/" + files.back().first, std::string(files.back().second.begin(), files.back().second.end()));
    args += " " + files.back().first;
  }
  const ToolRun run = RunTool(dir, args);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, exitCode);
  const Json doc = Json::parse(run.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << run.out;
  ASSERT_EQ(doc.at("files").size(), files.size()) << run.out;
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k].first);
    const Json& entry = doc.at("files")[k];
    EXPECT_EQ(entry.at("file"), files[k].first);
    expect(*taken[k], FoundOf(entry), files[k].second);
  }
}

// ---------------------------------------------------------------------------
// What verify finds: the problems of a file, each at its edge, and the MD5's
// verdict, with no read failing on the way.

// A file for a row: a sample (nothing when the samples are absent) or
// fixture bytes, changed as the row says.
using FileMaker = std::optional<Bytes> (*)();

// mac-399.ape's first |length| bytes; nothing without the samples.
std::optional<Bytes> Mac399CutTo(size_t length) {
  std::optional<Bytes> sample = ReadSample("mac-399.ape");
  if (sample) sample = Cut(*sample, length);
  return sample;
}

// The old-layout stream of 3 frames of 1,001 bytes, its last frame starting
// at byte 2,046 and the file ending 1,001 bytes after it.
ApeFixture OldThreeFrames(uint32_t terminatingDataLength) {
  ApeFixture f = ApeFixture::OldLayout(3, 1001);
  f.terminatingDataLength = terminatingDataLength;
  return f;
}

// The demo stream (it ends at byte 16990), then |tail|.
std::optional<Bytes> DemoThen(const Bytes& tail) { return Concat(DemoStream(), tail); }

// A tag of two items (Artist: Someone, Title: Demo), 72 bytes of footer and
// items, with its 32-byte header when |withHeader|; |field| (8: the size,
// 12: the item count) of its footer, or of its header when |inHeader|, set
// to |v|.
Bytes TwoItemTag(bool withHeader, size_t field = 0, uint32_t v = 0, bool inHeader = false) {
  Bytes tag = ApeTag({{"Artist", "Someone"}, {"Title", "Demo"}}, withHeader);
  if (field != 0) PutU32LE(tag, (inHeader ? 0 : tag.size() - 32) + 4 + field, v);
  return tag;
}

// A 10-byte ID3v2 tag in front of |stream|.
Bytes BehindId3v2(const Bytes& stream) { return Concat(Id3v2Tag(), stream); }

// What a row checks of what verify found beyond its problems and MD5
// status, with the file's bytes at hand.
using FoundCheck = void (*)(const Found& found, const Bytes& file);

struct VerifyCase {
  const char* name;
  FileMaker make;
  std::vector<std::string> problems;
  const char* md5;  // md5.status
  const char* verdict = nullptr;  // when set, the file's verdict
  const char* message = nullptr;  // when set, the start of the line's detail
  FoundCheck check = nullptr;
};

// The header fields of the stream that ApeFixture::NewLayout(2, 100) or
// OldLayout(2, 100) writes, as verify tells them.
void ExpectFixtureHeader(const std::optional<StreamSeen>& stream, int version) {
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(stream->version, version);
  EXPECT_EQ(stream->compressionLevel, 2000);
  EXPECT_EQ(stream->channels, 2);
  EXPECT_EQ(stream->sampleRate, 44100u);
  EXPECT_EQ(stream->frames, 2u);
}

// mac-399.ape's packets (support/samples.h): the frame data from byte
// 29,204; frame 1's packet ends at 81,944; the stream ends at 85,212.
const std::vector<PacketFacts>& Mac399Packets() { return Sample("mac-399.ape").packets; }

const VerifyCase kVerifyCases[] = {
    {"sample cut where the frame data starts",
     [] { return Mac399CutTo(Mac399Packets().front().start()); },
     {"the frame data would start at byte 29204, at or past the end of the file (29204 bytes)",
      "frame 0 (bytes 29204 to 55528) runs past the end of the file (29204 bytes)",
      "frame 1 (bytes 55524 to 81944) runs past the end of the file (29204 bytes)",
      "frame 2 (bytes 81940 to 85212) runs past the end of the file (29204 bytes)",
      "the file is truncated: it ends 56008 bytes before the stream's declared end (byte 85212)"},
     "unchecked"},
    // Cut inside the header: past the signature a file cut short, before
    // it too short to tell.
    {"sample cut before the version",
     [] { return Mac399CutTo(5); },
     {"the file ends before the version (5 bytes)"},
     "unchecked",
     "damaged",
     "truncated: the file ends inside its header; it holds 5 bytes, which end before the version"},
    {"sample cut inside the signature",
     [] { return Mac399CutTo(3); },
     {"the file is too short for the 'MAC ' signature (3 bytes)"},
     "unchecked",
     "damaged",
     "too short to be an APE file; "},
    {"sample cut where frame 1 ends",
     [] { return Mac399CutTo(Mac399Packets()[1].end); },
     {"frame 2 (bytes 81940 to 85212) runs past the end of the file (81944 bytes)",
      "the file is truncated: it ends 3268 bytes before the stream's declared end (byte 85212)"},
     "unchecked"},
    {"sample short of its last byte",
     [] { return Mac399CutTo(Mac399Packets().back().end - 1); },
     {"frame 2 (bytes 81940 to 85212) runs past the end of the file (85211 bytes)",
      "the file is truncated: it ends 1 byte before the stream's declared end (byte 85212)"},
     "unchecked"},
    // regions.ape's frames start at 132, 533 and 934: a frame data length of
    // 802 ends it where frame 2 starts.
    {"frame 2 starts where the frame data ends",
     [] {
       ApeFixture f = RegionsFixture();
       f.frameDataLength = 802;
       return std::optional<Bytes>(WithMd5(f.Build()));
     },
     {"frame 2 starts at byte 934, at or past the end of the frame data (byte 934)"},
     "match"},
    {"old layout: the last frame starts where the terminating data does",
     [] { return std::optional<Bytes>(OldThreeFrames(1001).Build()); },
     {"the last frame (frame 2) is missing: it starts at byte 2046, the frame data ends at byte 2046"},
     "none"},
    {"old layout: the last frame starts inside the terminating data",
     [] { return std::optional<Bytes>(OldThreeFrames(1002).Build()); },
     {"the last frame (frame 2) is missing: it starts at byte 2046, the frame data ends at byte 2045"},
     "none"},
    {"old layout: the terminating data ends where the last frame starts",
     [] { return std::optional<Bytes>(OldThreeFrames(1000).Build()); },
     {},
     "none"},
    // The first version of the new layout stores an MD5 as the later ones do.
    {"version 3980",
     [] {
       ApeFixture f = RegionsFixture();
       f.version = 3980;
       return std::optional<Bytes>(WithMd5(f.Build()));
     },
     {},
     "match",
     nullptr,
     nullptr,
     [](const Found& found, const Bytes&) {
       EXPECT_EQ(found.parts, (std::vector<std::string>{"descriptor", "header", "seekTable", "headerData", "frameData",
                                                        "terminatingData"}));
     }},
    // More seek-table entries than verify holds at once: the entries are
    // digested in runs, each from where the last one stopped.
    {"300000 frames", [] { return std::optional<Bytes>(PseudoRandomStream(300000, 4)); }, {}, "match"},
    // The tail is part of the file: a tag that is not what it declares makes
    // the file damaged, and the line still tells the audio's MD5.
    {"an APEv2 tag cut inside its items",
     [] { return DemoThen(Cut(ApeTag({{"Cover Art (Front)", std::string(5000, 'c')}}, true), 3000)); },
     {"the APEv2 tag at byte 16990 is cut at byte 19990 (declared 5090 bytes)"},
     "match",
     nullptr,
     "the APEv2 tag is damaged, the audio is intact (its MD5 matches); the APEv2 tag at byte 16990 is cut at byte "
     "19990 (declared 5090 bytes)"},
    {"an APEv2 footer of size 0", [] { return DemoThen(TwoItemTag(false, 8, 0)); },
     {"the APEv2 footer at byte 17030 declares a size of 0 bytes, less than the 32 of the footer itself"},
     "match"},
    {"an APEv2 footer larger than the file", [] { return DemoThen(TwoItemTag(false, 8, 1000000)); },
     {"the APEv2 footer at byte 17030 declares a size of 1000000 bytes, more than the 72 bytes from byte 16990 hold"},
     "match"},
    {"an APEv2 header whose footer is zeroed",
     [] {
       Bytes tag = TwoItemTag(true);
       std::fill(tag.end() - 32, tag.end(), 0);
       return DemoThen(tag);
     },
     {"the APEv2 header at byte 16990 declares a footer at byte 17062, which is not there"},
     "match"},
    {"an APEv2 header and footer that disagree", [] { return DemoThen(TwoItemTag(true, 12, 3, true)); },
     {"the APEv2 tag's header and footer disagree: the footer at byte 17062 declares 72 bytes and 2 items, the "
      "header at byte 16990 72 bytes and 3 items"},
     "match"},
    {"an APEv2 footer counting fewer items than the tag holds", [] { return DemoThen(TwoItemTag(false, 12, 1)); },
     {"the APEv2 tag declares 1 item, its bytes hold 2"},
     "match"},
    {"an APEv2 item whose value runs past the footer",
     [] {
       Bytes tag = TwoItemTag(false);
       PutU32LE(tag, 0, 100);  // Artist's value size
       return DemoThen(tag);
     },
     {"the APEv2 tag's item 1 (Artist) runs past its footer at byte 17030"},
     "match"},
    {"an ID3v1 tag cut short", [] { return DemoThen(Cut(Id3v1Tag(), 100)); },
     {"the ID3v1 tag at byte 16990 is cut: the file ends 100 bytes into its 128"},
     "match",
     "damaged",
     "the ID3v1 tag is cut short, the audio is intact (its MD5 matches); the ID3v1 tag at byte 16990 is cut"},
    {"an ID3v1 tag cut short after an APEv2 tag", [] { return DemoThen(Concat(TwoItemTag(false), Cut(Id3v1Tag(), 3))); },
     {"the ID3v1 tag at byte 17062 is cut: the file ends 3 bytes into its 128"},
     "match"},
    {"bytes after the tags", [] { return DemoThen(Concat(TwoItemTag(true), Bytes(1000, 0xEE))); },
     {},
     "match",
     nullptr,
     "MD5 matches, 10 frames, 15.1 s; 1000 bytes after the tags belong to neither"},
    // The header and footer of a tag say the same of it, flags and version
    // too (the demo stream's tag: header at 16990, footer at 17062).
    {"an APEv2 footer that declares no header while one stands",
     [] { return DemoThen(TwoItemTag(true, 16, 0)); },
     {"the APEv2 footer at byte 17062 declares no header, yet one stands at byte 16990"},
     "match",
     "damaged",
     "the APEv2 tag is damaged, the audio is intact (its MD5 matches); the APEv2 footer at byte 17062"},
    {"an APEv2 footer whose flags differ from its header's",
     [] { return DemoThen(TwoItemTag(true, 16, 0x80000001)); },
     {"the APEv2 tag's header and footer disagree: the footer at byte 17062 has flags 0x80000001, the header at "
      "byte 16990 0x80000000"},
     "match"},
    {"an APEv2 footer whose version differs from its header's", [] { return DemoThen(TwoItemTag(true, 4, 2001)); },
     {"the APEv2 tag's header and footer disagree: the footer at byte 17062 declares version 2001, the header at "
      "byte 16990 version 2000"},
     "match"},
    {"an APEv2 footer of a version that is none", [] { return DemoThen(TwoItemTag(false, 4, 3000)); },
     {"the APEv2 footer at byte 17030 declares version 3000, neither 1000 nor 2000"},
     "match"},
    // Bytes after the stream that hold a tag whose ends were not found are a
    // damaged tag, not bytes that belong to neither.
    {"an APEv2 tag whose header and footer signatures are changed",
     [] {
       Bytes tag = TwoItemTag(true);
       tag[7] = 'Y';
       tag[tag.size() - 25] = 'Y';
       return DemoThen(tag);
     },
     {"bytes 16990 to 17094 hold APEv2 items (the first: Artist), but no APEv2 header or footer"},
     "match"},
    {"an APEv2 tag of footer only whose signature is changed",
     [] {
       Bytes tag = TwoItemTag(false);
       tag[tag.size() - 32] = 'B';
       return DemoThen(tag);
     },
     {"bytes 16990 to 17062 hold APEv2 items (the first: Artist), but no APEv2 header or footer"},
     "match"},
    {"an APEv2 header without footer whose size runs into the ID3v1 tag",
     [] {
       Bytes tag = TwoItemTag(true, 8, 150, true);  // to byte 17172, inside the ID3v1 tag
       std::fill(tag.end() - 32, tag.end(), 0);
       return DemoThen(Concat(tag, Id3v1Tag()));
     },
     {"the APEv2 header at byte 16990 declares a size of 150 bytes, more than the 72 bytes from byte 17022 hold"},
     "match"},
    {"an APEv2 header after the tag, with bytes after it",
     [] { return DemoThen(Concat(Concat(TwoItemTag(true), Cut(TwoItemTag(true), 32)), Bytes(10, 0xEE))); },
     {"an APEv2 header at byte 17094 belongs to no tag (a tag is read from the end of the file, or from its header "
      "right after the stream)"},
     "match"},
    {"an ID3v1 tag whose signature is changed, right after the stream",
     [] {
       Bytes id3v1 = Id3v1Tag();
       id3v1[0] = 'X';
       return DemoThen(id3v1);
     },
     {"the ID3v1 tag at byte 16990 begins with \"XAG\", not \"TAG\""},
     "match",
     "damaged",
     "the ID3v1 tag is damaged, the audio is intact (its MD5 matches); "},
    {"an ID3v1 tag whose signature is changed, after an APEv2 tag of footer only",
     [] {
       Bytes id3v1 = Id3v1Tag();
       id3v1[1] = 'a';
       return DemoThen(Concat(TwoItemTag(false), id3v1));
     },
     {"the ID3v1 tag at byte 17062 begins with \"TaG\", not \"TAG\""},
     "match",
     nullptr,
     nullptr,
     [](const Found& found, const Bytes&) {
       EXPECT_EQ(found.parts.back(), "id3v1");
       EXPECT_EQ(found.parts[found.parts.size() - 2], "apev2");
     }},
    // 128 bytes that are not one letter off an ID3v1 tag stay bytes of
    // their own.
    {"128 bytes after the stream two letters off TAG",
     [] {
       Bytes id3v1 = Id3v1Tag();
       id3v1[0] = 'X';
       id3v1[1] = 'X';
       return DemoThen(id3v1);
     },
     {},
     "match",
     "ok",
     "MD5 matches, 10 frames, 15.1 s; 128 bytes after the stream belong to neither stream nor tag"},
    {"a second stream after the first", [] { return DemoThen(DemoStream()); },
     {"a second APE stream (version 3990) starts at byte 16990, where the stream ends"},
     "match",
     "damaged",
     "a second stream follows the first, the audio is intact (its MD5 matches); ",
     [](const Found& found, const Bytes&) {
       EXPECT_EQ(found.problemChecks, std::vector<std::string>{"secondStream"});
       EXPECT_EQ(found.parts.back(), "secondStream");
     }},
    {"a second stream of the old layout after the first",
     [] { return DemoThen(ApeFixture::OldLayout(2, 100).Build()); },
     {"a second APE stream (version 3960) starts at byte 16990, where the stream ends"},
     "match"},
    // "MAC " whose header does not read whole is no stream.
    {"a stream's first 20 bytes after the stream", [] { return DemoThen(Cut(DemoStream(), 20)); },
     {},
     "match",
     "ok",
     "MD5 matches, 10 frames, 15.1 s; 20 bytes after the stream belong to neither stream nor tag"},
    // The stored MD5 of the first version that stores one stays in the JSON.
    {"version 3980 keeps its stored MD5",
     [] {
       ApeFixture f = RegionsFixture();
       f.version = 3980;
       return std::optional<Bytes>(WithMd5(f.Build()));
     },
     {},
     "match",
     "ok",
     nullptr,
     [](const Found& found, const Bytes& file) {
       EXPECT_EQ(found.storedMd5, HexOf(file.data() + 36, 16));
       EXPECT_EQ(found.computedMd5, HexOf(file.data() + 36, 16));
     }},
    // Streams behind an ID3v2 tag: checked as they stand, every byte named
    // the file's, and never passed, since the module plays no file so.
    {"old layout behind an ID3v2 tag",
     [] { return std::optional<Bytes>(BehindId3v2(ApeFixture::OldLayout(2, 100).Build())); },
     {"an ID3v2 tag of 10 bytes stands in front, and the module plays no file with a tag in front"},
     "none",
     "notTaken",
     "an ID3v2 tag in front: the player cannot open it (the stream behind it is sound, of the old layout, without "
     "MD5); a tag of 10 bytes; stripped of it, the file plays"},
    {"version 3920 behind an ID3v2 tag",
     [] {
       ApeFixture f = ApeFixture::OldLayout(2, 100);
       f.version = 3920;
       return std::optional<Bytes>(BehindId3v2(f.Build()));
     },
     {"no 'MAC ' signature at offset 0: an ID3v2 tag of 10 bytes stands there, and the module plays no file with a "
      "tag in front; the stream behind it is rejected too: version 3920 outside 3950 to 3990"},
     "unchecked",
     "notTaken",
     "made by an older encoder (version 3920): the player cannot open it, behind an ID3v2 tag in front; "},
    // The demo stream cut inside frame 5 (at its byte 9000), behind the tag.
    {"cut inside a frame behind an ID3v2 tag",
     [] { return std::optional<Bytes>(BehindId3v2(Cut(DemoStream(), kCutFramesLength))); },
     {"frame 5 (bytes 8398 to 10290) runs past the end of the file (9010 bytes)",
      "frame 6 (bytes 10286 to 12090) runs past the end of the file (9010 bytes)",
      "frame 7 (bytes 12086 to 13810) runs past the end of the file (9010 bytes)",
      "frame 8 (bytes 13806 to 15450) runs past the end of the file (9010 bytes)",
      "frame 9 (bytes 15446 to 17000) runs past the end of the file (9010 bytes)",
      "the file is truncated: it ends 7990 bytes before the stream's declared end (byte 17000)"},
     "unchecked",
     "damaged",
     nullptr,
     [](const Found& found, const Bytes&) {
       EXPECT_EQ(found.firstProblemOffset, std::optional<uint64_t>(8398));
       EXPECT_EQ(found.streamOffset, 10u);
     }},
    // A version outside the window, of the new layout, with a descriptor of
    // 60 bytes: its header is read where the descriptor's length puts it.
    {"version 3991 with a descriptor of 60 bytes",
     [] {
       ApeFixture f = ApeFixture::NewLayout(2, 100);
       f.version = 3991;
       f.descriptorLength = 60;
       return std::optional<Bytes>(f.Build());
     },
     {"version 3991 outside 3950 to 3990"},
     "unchecked",
     "notTaken",
     "made by a newer encoder (version 3991): the player cannot open it; the module takes versions 3950 to 3990; its "
     "header: 2 frames, 2 channels, 44100 Hz, compression level 2000",
     [](const Found& found, const Bytes&) {
       ExpectFixtureHeader(found.stream, 3991);
       EXPECT_EQ(found.stream.value_or(StreamSeen{}).bitsPerSample, 16);
     }},
    // The first frame too large for a packet: what the parse read before it
    // stopped (the header, the stream's parts) stays in the JSON.
    {"first frame too large for a packet",
     [] {
       ApeFixture f = ApeFixture::NewLayout(2, 100);
       const uint32_t first = f.FirstFramePosition();
       f.seekTable = std::vector<uint32_t>{first, first + 0x7FFFFFF8};
       return std::optional<Bytes>(f.Build());
     },
     {"frame 0 would make a packet of more than 2147483647 bytes"},
     "unchecked",
     "damaged",
     nullptr,
     [](const Found& found, const Bytes&) {
       ExpectFixtureHeader(found.stream, 3990);
       EXPECT_EQ(found.parts,
                 (std::vector<std::string>{"descriptor", "header", "seekTable", "headerData", "frameData", "terminatingData"}));
     }},
    // Damage where the stream starts: a file named .ape that lost its start
    // or its signature, or holds an ID3v2 tag and no stream, fails; it is
    // never a file the module merely does not take.
    {"a zeroed first 4 KiB",
     [] { return std::optional<Bytes>(FixtureBytes("zeroed-start.ape")); },
     {"bytes 0 to 4095 are all 0, where a stream's signature, descriptor and header stand"},
     "unchecked",
     "damaged",
     "the start of the file is zeroed; "},
    // mac-399.ape's seek-table entries past its 3 frames are 0: the zeros
    // run on to the frame data.
    {"the sample's first 4 KiB zeroed",
     [] {
       std::optional<Bytes> sample = Mac399CutTo(85212);
       if (sample) std::fill(sample->begin(), sample->begin() + 4096, 0);
       return sample;
     },
     {"bytes 0 to 29203 are all 0, where a stream's signature, descriptor and header stand"},
     "unchecked",
     "damaged"},
    {"a bit of the signature flipped",
     [] { return std::optional<Bytes>(FixtureBytes("flipped-signature.ape")); },
     {"bytes 0 to 3 hold 4d 41 42 20, not 'MAC '; the descriptor and header behind them fit the file: version 3990, "
      "10 frames, 2 channels, 44100 Hz"},
     "unchecked",
     "damaged",
     "the signature is damaged; ",
     [](const Found& found, const Bytes&) {
       ASSERT_TRUE(found.stream.has_value());
       EXPECT_EQ(found.stream->version, 3990);
       EXPECT_EQ(found.stream->frames, 10u);
     }},
    // A damaged signature in front of the first version of the new layout:
    // its descriptor and header are read as that layout's.
    {"a bit of the signature flipped at version 3980",
     [] {
       Bytes b = FixtureBytes("flipped-signature.ape");
       PutU16LE(b, 4, 3980);
       return std::optional<Bytes>(b);
     },
     {"bytes 0 to 3 hold 4d 41 42 20, not 'MAC '; the descriptor and header behind them fit the file: version 3980, "
      "10 frames, 2 channels, 44100 Hz"},
     "unchecked",
     "damaged",
     "the signature is damaged; "},
    {"the file ends inside its ID3v2 tag",
     [] { return std::optional<Bytes>(FixtureBytes("id3-cut.ape")); },
     {"the ID3v2 tag at byte 0 declares 100 bytes, of which the file holds 50"},
     "unchecked",
     "damaged",
     "truncated: the file ends inside its ID3v2 tag; "},
    {"the sample cut inside its ID3v2 tag",
     [] {
       std::optional<Bytes> sample = ReadSample("mac-399-id3v2-in-front.ape");
       if (sample) sample = Cut(*sample, 2000);
       return sample;
     },
     {"the ID3v2 tag at byte 0 declares 3943 bytes, of which the file holds 2000"},
     "unchecked",
     "damaged"},
    {"the file ends where its ID3v2 tag does",
     [] { return std::optional<Bytes>(FixtureBytes("id3-alone.ape")); },
     {"the ID3v2 tag ends at byte 100, with the file: no stream follows it"},
     "unchecked",
     "damaged",
     "truncated: the file ends right after its ID3v2 tag; "},
    {"an ID3v2 size past the end of the file",
     [] { return std::optional<Bytes>(FixtureBytes("id3-size-past-end.ape")); },
     {"the ID3v2 tag at byte 0 declares 268435465 bytes, past the end of the file (17000 bytes); an APE stream starts "
      "at byte 10"},
     "unchecked",
     "damaged",
     "the ID3v2 tag is damaged; "},
    // The stream behind the tag is turned down for its signature too: the
    // tag is told once, as the whole file's.
    {"no stream behind an ID3v2 tag",
     [] { return std::optional<Bytes>(BehindId3v2(FixtureBytes("not-ape.bin"))); },
     {"no 'MAC ' signature at offset 0: an ID3v2 tag of 10 bytes stands there, and the module plays no file with a "
      "tag in front; the stream behind it is rejected too: no 'MAC ' signature at offset 10"},
     "unchecked",
     "notApe",
     "an ID3v2 tag of 10 bytes, then no 'MAC ' signature"},
    {"a file that is no APE file",
     [] { return std::optional<Bytes>(FixtureBytes("not-ape.bin")); },
     {"no 'MAC ' signature at offset 0"},
     "unchecked",
     "notApe",
     "no 'MAC ' signature at byte 0, nor a stream's descriptor and header behind it"},
    // A length whose sum wraps 32 bits: the frame data, summed in 64, lies
    // past the end of the file, which is cut short, never unreadable.
    {"a header data length of 0xFFFFFFFF",
     [] { return std::optional<Bytes>(FixtureBytes("header-data-wraps.ape")); },
     {"the frame data would start at byte 4294967411, at or past the end of the file (16990 bytes)",
      "the file is truncated: it ends 4294967295 bytes before the stream's declared end (byte 4294984285)"},
     "unchecked",
     "damaged",
     "truncated: "},
    {"version 65535",
     [] { return std::optional<Bytes>(FixtureBytes("version-65535.ape")); },
     {"version 65535 outside 3950 to 3990"},
     "unchecked",
     "notTaken",
     "made by a newer encoder (version 65535): the player cannot open it; the module takes versions 3950 to 3990; its "
     "header: 10 frames, 2 channels, 44100 Hz, compression level 2000",
     [](const Found& found, const Bytes&) {
       ASSERT_TRUE(found.stream.has_value());
       EXPECT_EQ(found.stream->version, 65535);
       EXPECT_EQ(found.stream->bitsPerSample, 16);
     }},
    {"the last frame past the end of the file",
     [] { return std::optional<Bytes>(FixtureBytes("cut-last-frame.ape")); },
     {"frame 9 (bytes 15436 to 16990) runs past the end of the file (16000 bytes)",
      "the file is truncated: it ends 990 bytes before the stream's declared end (byte 16990)"},
     "unchecked",
     "damaged",
     "truncated: 990 of 16990 bytes missing; the file ends at byte 16000; frame 9 runs past it"},
    {"a seek table declared past the end of the file",
     [] { return std::optional<Bytes>(FixtureBytes("seek-table-past-end.ape")); },
     {"the seek table (bytes 76 to 1048652) is declared past the end of the file (1079 bytes); its first entry puts "
      "frame 0 at byte 80"},
     "unchecked",
     "damaged",
     "the seek table is damaged; "},
    {"a seek table declared past the end of the file at version 3980",
     [] {
       Bytes b = FixtureBytes("seek-table-past-end.ape");
       PutU16LE(b, 4, 3980);
       return std::optional<Bytes>(b);
     },
     {"the seek table (bytes 76 to 1048652) is declared past the end of the file (1079 bytes); its first entry puts "
      "frame 0 at byte 80"},
     "unchecked",
     "damaged",
     "the seek table is damaged; "},
    // Frame 0 starts where the lengths put it, whatever the seek table's
    // first entry says: frame 1 is compared with that start.
    {"frame 1 before frame 0, the seek table's first entry elsewhere",
     [] {
       ApeFixture f = ApeFixture::NewLayout(2, 100);
       const uint32_t first = f.FirstFramePosition();
       f.seekTable = std::vector<uint32_t>{first + 8, first - 4};
       return std::optional<Bytes>(f.Build());
     },
     {"frame 1 starts at byte 80, before frame 0 at byte 84"},
     "unchecked",
     "damaged"},
    {"the file ends inside its seek table",
     [] { return std::optional<Bytes>(FixtureBytes("short-seek-table.ape")); },
     {"the file ends inside the seek table: it holds 82 bytes, the entry at byte 80 needs more"},
     "unchecked",
     "damaged",
     "truncated: the file ends inside its seek table; it holds 82 bytes; the entry at byte 80 needs more"},
    // A turned-down version whose header has 0 channels at 0 Hz: those are
    // no stream's figures, and the line leaves them out.
    {"a turned-down version's implausible figures",
     [] { return std::optional<Bytes>(FixtureBytes("odd-figures.ape")); },
     {"version 3920 outside 3950 to 3990"},
     "unchecked",
     "notTaken",
     "made by an older encoder (version 3920): the player cannot open it; the module takes versions 3950 to 3990; its "
     "header: 2 frames, compression level 2000",
     [](const Found& found, const Bytes&) { EXPECT_EQ(found.message.find("channel"), std::string::npos); }},
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyFinds : public ::testing::TestWithParam<VerifyCase> {};

// What a row expects of a file, in what verify found.
void ExpectRow(const VerifyCase& c, const Found& found, const Bytes& file) {
  EXPECT_FALSE(found.readFailed);
  EXPECT_EQ(found.problems, c.problems);
  EXPECT_EQ(found.md5, c.md5);
  if (c.verdict != nullptr) {
    EXPECT_EQ(found.verdict, c.verdict);
  }
  if (c.message != nullptr) {
    EXPECT_EQ(found.message.rfind(c.message, 0), 0u) << found.message;
  }
  if (c.check != nullptr) c.check(found, file);
}

TEST_P(VerifyFinds, ProblemsAndMd5) {
  const VerifyCase& c = GetParam();
  const std::optional<Bytes> bytes = c.make();
  if (!bytes) GTEST_SKIP() << "sample not found in " << SamplesDir();
  ExpectRow(c, CheckedFile(WorkDir() + "/verify-finds", CaseName(c.name) + ".ape", *bytes), *bytes);
}

// Every row's file in one run of the tool: its JSON entry tells what the
// check found. Some rows are damaged: the run exits 1.
TEST(VerifyFindsJson, EveryRowAsItsEntry) {
  EveryRowThroughTheTool(
      WorkDir() + "/verify-finds-json", kVerifyCases, 1, [](const VerifyCase& c) { return c.make(); },
      [](const VerifyCase& c) { return CaseName(c.name) + ".ape"; }, ExpectRow);
}

std::string VerifyName(const ::testing::TestParamInfo<VerifyCase>& info) { return CaseName(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Files, VerifyFinds, ::testing::ValuesIn(kVerifyCases), VerifyName);

// ---------------------------------------------------------------------------
// Streams whose seek table disagrees with their frames at the first frame,
// a middle one and the last: verify walks the frames as the seek table is
// read, a read buffer of entries at a time, holding neither table, and
// finds what the check over the whole frame table found, in the same words.

// The entries of one read of the seek table.
constexpr uint32_t kEntriesARead = kThreadReadBufferBytes / 4;

// A stream of |frames| frames of 8 bytes, its seek table changed by
// |change| (given the table, whose entry i is frame i's stored offset, and
// the end of the frame data), then its MD5 stored.
std::optional<Bytes> EightByteFrames(uint32_t frames, void (*change)(std::vector<uint32_t>& table, uint32_t dataEnd)) {
  ApeFixture f = ApeFixture::NewLayout(frames, 8);
  std::vector<uint32_t> table = f.FrameOffsets();
  change(table, f.FirstFramePosition() + 8 * frames);
  f.seekTable = table;
  return WithMd5(f.Build());
}

// Frame |i|'s stored offset one byte below frame |i - 1|'s.
void DecreaseAt(std::vector<uint32_t>& table, uint32_t i) { table[i] = table[i - 1] - 1; }

const VerifyCase kWalkedCases[] = {
    {"offsets decrease at frame 1",
     [] { return EightByteFrames(70000, [](std::vector<uint32_t>& t, uint32_t) { t[1] = t[0] - 1; }); },
     {"frame 1 starts at byte 280075, before frame 0 at byte 280076"},
     "unchecked",
     "damaged"},
    {"offsets decrease at the last frame of the first read",
     [] { return EightByteFrames(70000, [](std::vector<uint32_t>& t, uint32_t) { DecreaseAt(t, kEntriesARead - 1); }); },
     {"frame 65535 starts at byte 804347, before frame 65534 at byte 804348"},
     "unchecked",
     "damaged"},
    {"offsets decrease at the first frame of the second read",
     [] { return EightByteFrames(70000, [](std::vector<uint32_t>& t, uint32_t) { DecreaseAt(t, kEntriesARead); }); },
     {"frame 65536 starts at byte 804355, before frame 65535 at byte 804356"},
     "unchecked",
     "damaged"},
    {"offsets decrease at the last frame",
     [] { return EightByteFrames(70000, [](std::vector<uint32_t>& t, uint32_t) { DecreaseAt(t, 69999); }); },
     {"frame 69999 starts at byte 840059, before frame 69998 at byte 840060"},
     "unchecked",
     "damaged"},
    {"the last frame starts where the frame data ends",
     [] { return EightByteFrames(70000, [](std::vector<uint32_t>& t, uint32_t end) { t[69999] = end; }); },
     {"frame 69999 starts at byte 840076, at or past the end of the frame data (byte 840076)"},
     "match",
     "damaged"},
    {"the frames from the last of the first read start where the frame data ends",
     [] {
       return EightByteFrames(kEntriesARead + 1, [](std::vector<uint32_t>& t, uint32_t end) {
         t[kEntriesARead - 1] = end;
         t[kEntriesARead] = end;
       });
     },
     {"frame 65535 starts at byte 786520, at or past the end of the frame data (byte 786520)",
      "frame 65536 starts at byte 786520, at or past the end of the frame data (byte 786520)"},
     "match",
     "damaged"},
    {"70000 frames, the file short of its last byte",
     [] {
       const std::optional<Bytes> stream = EightByteFrames(70000, [](std::vector<uint32_t>&, uint32_t) {});
       return std::optional<Bytes>(Cut(*stream, stream->size() - 1));
     },
     {"frame 69999 (bytes 840068 to 840076) runs past the end of the file (840075 bytes)",
      "the file is truncated: it ends 1 byte before the stream's declared end (byte 840076)"},
     "unchecked",
     "damaged"},
    {"old layout, 70000 frames, the last one where the terminating data starts",
     [] {
       ApeFixture f = ApeFixture::OldLayout(70000, 8);
       f.terminatingDataLength = 8;
       return std::optional<Bytes>(f.Build());
     },
     {"the last frame (frame 69999) is missing: it starts at byte 840024, the frame data ends at byte 840024"},
     "none",
     "damaged"},
};

INSTANTIATE_TEST_SUITE_P(SeekTableAgainstFrames, VerifyFinds, ::testing::ValuesIn(kWalkedCases), VerifyName);

// The same rows through the tool, in one run.
TEST(VerifyFindsJson, EverySeekTableRowAsItsEntry) {
  EveryRowThroughTheTool(
      WorkDir() + "/seek-table-json", kWalkedCases, 1, [](const VerifyCase& c) { return c.make(); },
      [](const VerifyCase& c) { return CaseName(c.name) + ".ape"; }, ExpectRow);
}

// ---------------------------------------------------------------------------
// The stored MD5: it matches on real encoder output, and one flipped byte in
// any region it covers makes it mismatch; a byte outside them does not.

struct Md5Case {
  const char* file;     // a sample, or a fixture when |fixture| is set
  bool fixture;
  uint64_t offset;      // of the flipped byte; UINT64_MAX: none
  const char* region;
  const char* status;   // md5.status of verify --json
};

const Md5Case kMd5Cases[] = {
    {"mac-399.ape", false, UINT64_MAX, "(as encoded)", "match"},
    {"single-frame.ape", false, UINT64_MAX, "(as encoded)", "match"},
    {"mac-399.ape", false, 52, "header (compression level)", "mismatch"},
    {"mac-399.ape", false, 76 + 4 * 100, "seek table (an entry past the frames)", "mismatch"},
    {"mac-399.ape", false, 40000, "frame data (frame 0)", "mismatch"},
    {"mac-399.ape", false, 85000, "frame data (the last frame)", "mismatch"},
    {"single-frame.ape", false, 80 + 10, "header data", "mismatch"},
    {"single-frame.ape", false, 76, "seek table (entry 0)", "mismatch"},
    {"mac-399.ape", false, 40, "descriptor (the stored checksum)", "mismatch"},
    {"mac-399.ape", false, 6, "descriptor (padding, not covered)", "match"},
    {"single-frame.ape", false, 100000, "APEv2 tag (not covered)", "match"},
    {"regions.ape", true, UINT64_MAX, "(as built)", "match"},
    {"regions.ape", true, 52 + 3, "header (format flags)", "mismatch"},
    {"regions.ape", true, 76 + 1, "seek table (entry 0)", "mismatch"},
    {"regions.ape", true, 88 + 43, "header data (its last byte)", "mismatch"},
    {"regions.ape", true, 132, "frame data (its first byte)", "mismatch"},
    {"regions.ape", true, 132 + 3 * 401, "terminating data (its first byte)", "mismatch"},
    {"regions.ape", true, 132 + 3 * 401 + 19, "terminating data (its last byte)", "mismatch"},
    {"seek-table-tail.ape", true, UINT64_MAX, "(as built)", "match"},
    {"seek-table-tail.ape", true, 76 + 4, "seek table (entry 1)", "mismatch"},
    {"seek-table-tail.ape", true, 76 + 12 + 1, "seek table (past its last whole entry)", "mismatch"},
    {"header-28.ape", true, UINT64_MAX, "(as built)", "match"},
    {"header-28.ape", true, 88 + 3, "seek table (as the header length places it)", "mismatch"},
    {"header-20.ape", true, UINT64_MAX, "(as built)", "match"},
    {"header-20.ape", true, 72 + 1, "seek table (as the header length places it)", "mismatch"},
};

void PrintTo(const Md5Case& c, std::ostream* os) { *os << c.file << ", " << c.region; }

class StoredMd5 : public ::testing::TestWithParam<Md5Case> {};

// The row's file: the sample or fixture, its byte flipped; nothing when the
// sample is absent.
std::optional<Bytes> Md5CaseBytes(const Md5Case& c) {
  std::optional<Bytes> bytes = c.fixture ? std::optional<Bytes>(FixtureBytes(c.file)) : ReadSample(c.file);
  if (bytes && c.offset != UINT64_MAX) {
    if (c.offset >= bytes->size()) {
      ADD_FAILURE() << "byte " << c.offset << " is past the end of " << c.file;
      return std::nullopt;
    }
    (*bytes)[c.offset] ^= 0x01;
  }
  return bytes;
}

// What a row expects of its file, in what verify found.
void ExpectMd5Row(const Md5Case& c, const Found& found, const Bytes& bytes) {
  EXPECT_FALSE(found.readFailed);
  EXPECT_EQ(found.md5, c.status);
  const bool match = std::string(c.status) == "match";
  EXPECT_EQ(std::count(found.problemChecks.begin(), found.problemChecks.end(), "md5"), match ? 0 : 1);
  EXPECT_EQ(found.verdict, match ? "ok" : "damaged");
  EXPECT_EQ(found.storedMd5, HexOf(bytes.data() + 36, 16));
  if (match) {
    EXPECT_EQ(found.computedMd5, found.storedMd5);
  }
}

std::string Md5FileName(const Md5Case& c) { return CaseName(std::string(c.file) + "_" + c.region) + ".ape"; }

TEST_P(StoredMd5, FlippedByte) {
  const Md5Case& c = GetParam();
  const std::optional<Bytes> bytes = Md5CaseBytes(c);
  if (!bytes) GTEST_SKIP() << "sample not found in " << SamplesDir();
  ExpectMd5Row(c, CheckedFile(WorkDir() + "/md5", Md5FileName(c), *bytes), *bytes);
}

// Every row's file in one run of the tool: its JSON entry tells what the
// check found, and the run exits 1 for the mismatches.
TEST(StoredMd5Json, EveryRowAsItsEntry) {
  EveryRowThroughTheTool(WorkDir() + "/md5-json", kMd5Cases, 1, Md5CaseBytes, Md5FileName, ExpectMd5Row);
}

std::string Md5Name(const ::testing::TestParamInfo<Md5Case>& info) {
  return CaseName(std::string(info.param.file) + "_" + info.param.region);
}

INSTANTIATE_TEST_SUITE_P(Regions, StoredMd5, ::testing::ValuesIn(kMd5Cases), Md5Name);

// The fixtures' digests above come from the same two runs that verify reads,
// so a fault in the runs (their order, where one starts) would pass them all.
// This one was computed apart from the tool, from regions.ape as the fixture
// writer makes it (1,355 bytes: descriptor 52, header 24, seek table 12,
// header data 44, frame data 1,203, terminating data 20):
//   md5sum regions.ape        -> 4635c761fcd8cad51dfa7e1c2407b54f (the file)
//   { dd if=regions.ape bs=1 skip=88 count=1267   # header data to the end
//     dd if=regions.ape bs=1 skip=52 count=36     # header and seek table
//   } 2>/dev/null | md5sum    -> dc0412fec44f440447d321eee35b5a9f
TEST(StoredMd5Pinned, DigestComputedApart) {
  const Bytes bytes = FixtureBytes("regions.ape");
  Md5 whole;
  whole.Update(bytes.data(), bytes.size());
  const Md5Digest file = whole.Final();
  ASSERT_EQ(HexOf(file.data(), file.size()), "4635c761fcd8cad51dfa7e1c2407b54f")
      << "the fixture's bytes changed: make the digest below again with the commands above";
  const char* const kDigest = "dc0412fec44f440447d321eee35b5a9f";
  EXPECT_EQ(HexOf(bytes.data() + 36, 16), kDigest) << "the digest the fixture writer stored";
  const Json doc = RunJson("verify --json regions.ape");
  const Json& md5 = OnlyFile(doc).at("md5");
  EXPECT_EQ(md5.at("computedMd5"), kDigest);
  EXPECT_EQ(md5.at("status"), "match");
}

TEST(StoredMd5Text, GoodAndDamagedCopy) {
  APE_SAMPLE_OR_SKIP(bytes, "mac-399.ape");
  const std::string dir = WorkDir() + "/md5-text";
  std::filesystem::create_directories(dir);
  Bytes damaged = bytes;
  damaged[40000] ^= 0x01;
  WriteText(dir + "/good.ape", std::string(bytes.begin(), bytes.end()));
  WriteText(dir + "/damaged.ape", std::string(damaged.begin(), damaged.end()));
  const ToolRun run = RunTool(dir, "verify good.ape damaged.ape");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(MaskTimes(run.out),
            "good.ape: ok (MD5 matches, 3 frames, 3.6 s)\n"
            "damaged.ape: DAMAGED: the MD5 does not match\n"
            "verify: 2 files checked: 1 ok, 1 damaged, 0 without MD5, 0 not taken, 0 unreadable; 0.2 MB in T s (R MB/s)\n"
            "verify: the MD5 checksum covers the header and the seek table as well as the audio\n");
  // Said once for the run, after the summary, and only where an MD5 did not
  // match.
  EXPECT_EQ(MaskTimes(RunTool(dir, "verify good.ape").out).find("checksum covers"), std::string::npos);
}

}  // namespace
