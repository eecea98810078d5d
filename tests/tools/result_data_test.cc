// verify's results and the file's layout as data, called directly: an
// APEv2 tag's items as their bytes hold them (the value sizes and flags that
// no output shows), and the words of the problems that no golden run meets.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/apedemux/hosting/core_parse.h"
#include "tools/apedemux/platform/system_error.h"
#include "tools/apedemux/check/file_layout.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/render/verify_output.h"

namespace {

// One frame of 100 bytes, with its MD5: the stream ends at byte 180.
Bytes Stream() { return WithMd5(ApeFixture::NewLayout(1, 100).Build()); }

// An item: its value's size, its flags, its key ended by a 0 byte, its value.
Bytes Item(const std::string& key, const std::string& value, uint32_t flags) {
  Bytes b(8);
  Put32At(b, 0, static_cast<uint32_t>(value.size()));
  Put32At(b, 4, flags);
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// A footer-only tag over |body|, declaring |count| items.
Bytes FooterOver(const Bytes& body, uint32_t count) {
  Bytes footer = ApeTag({}, false);
  Put32At(footer, 12, static_cast<uint32_t>(body.size() + 32));  // size: items and footer
  Put32At(footer, 16, count);
  return Concat(body, footer);
}

std::string Written(const std::string& name, const Bytes& bytes) {
  const std::string path = WorkDir() + "/" + name;
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

TEST(ResultData, ApeTagItemsAsTheirBytesHoldThem) {
  const Bytes tag = FooterOver(Concat(Item("Artist", "Someone", 0), Item("Cover Art (Front)", "\x01\x02\x03", 2)), 2);
  const std::string path = Written("items.ape", Concat(Stream(), tag));
  OpenRefusal refusal;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &refusal);
  ASSERT_NE(file, nullptr) << SystemErrorText(refusal.error);
  StreamView view(*file, 0);
  std::unique_ptr<CoreParse> parse = CoreParse::Run(view);
  ASSERT_TRUE(parse != nullptr && parse->ok());
  const FileLayout layout = LayOut(view, &parse->info());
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

struct WordsCase {
  const char* name;
  Bytes file;
  std::string check;
  std::string message;  // of the first problem
  std::optional<uint64_t> offset;
  std::string headline;  // the line's first words, before the message
};

std::vector<WordsCase> WordsCases() {
  ApeFixture noLength = ApeFixture::NewLayout(3, 100);
  noLength.frameDataLength = 0;
  // "Artist" and "Someone" fill bytes 180 to 202; three bytes that are no
  // item lie before the footer at byte 205.
  const Bytes endsEarly = FooterOver(Concat(Item("Artist", "Someone", 0), Bytes{1, 2, 3}), 1);
  return {
      {"items that end before the footer", Concat(Stream(), endsEarly), "apeTag",
       "the APEv2 tag's 1 item end at byte 202, 3 bytes before its footer (byte 205)", 180,
       "the APEv2 tag is damaged, the audio is intact (its MD5 matches)"},
      {"a frame data length of 0", WithMd5(noLength.Build()), "frameDataLength",
       "the frame data length is 0 for 3 frames", 24,
       "the header is damaged, the audio is intact (its MD5 matches)"},
  };
}

TEST(ResultData, WordsOfProblemsNoGoldenShows) {
  const std::atomic<bool> stop{false};
  for (const WordsCase& c : WordsCases()) {
    SCOPED_TRACE(c.name);
    const VerifyResult r = VerifyFile(Written(CaseName(c.name) + ".ape", c.file), stop);
    EXPECT_EQ(r.verdict, Verdict::kDamaged) << DetailText(r);
    ASSERT_FALSE(r.problems.empty());
    const VerifyProblem& first = r.problems.front();
    EXPECT_EQ(ProblemCheck(r, first), c.check);
    EXPECT_EQ(ProblemText(r, first), c.message);
    EXPECT_EQ(first.offset, c.offset);
    // The line tells the first problem: its first words, then its message.
    EXPECT_EQ(DetailText(r), c.headline + "; " + c.message);
  }
}

// A file of 4.1 MB cut to 2.2 MB, as its result holds it: six frames past
// the end, then the truncation. The line leads with the truncation in the
// sizes a person reads, and the frames it cuts follow as its detail.
TEST(ResultData, TruncationLeadsInMegabytes) {
  VerifyResult r;
  r.verdict = Verdict::kDamaged;
  r.fileBytes = 2200000;
  r.md5 = Md5Status::kUnchecked;
  FileLayout layout;
  layout.declaredEnd = 4100000;
  layout.truncatedBy = 1900000;
  r.layout = layout;
  for (uint32_t frame = 4; frame <= 9; ++frame) {
    VerifyProblem p;
    p.code = VerifyProblemCode::kFramePastEnd;
    p.frame = frame;
    r.problems.push_back(p);
  }
  VerifyProblem cut;
  cut.code = VerifyProblemCode::kTruncated;
  r.problems.push_back(cut);
  EXPECT_EQ(DetailText(r),
            "truncated: 1.9 MB of 4.1 MB missing; the file ends at byte 2200000; frames 4 to 9 run past it");
  // A problem that does not follow from the cut is counted after it.
  VerifyProblem tag;
  tag.code = VerifyProblemCode::kLastFrameMissing;
  r.problems.push_back(tag);
  EXPECT_EQ(DetailText(r), "truncated: 1.9 MB of 4.1 MB missing; the file ends at byte 2200000; frames 4 to 9 run past "
                           "it (and 1 more problem)");
}

}  // namespace
