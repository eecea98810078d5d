// verify's words over its results, called directly: the problems that no
// golden run meets, checked on their files, the frames an old-layout detail
// says lie inside the file, a file that cannot be opened, and a
// truncation's detail over a result made by hand. The detail is what
// --layout and JSON give whole; the line itself is verify_line_test.cc's.
#include "tools/apedemux/render/verify_output.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/tool_runner.h"
#include "tools/apedemux/check/verify_check.h"

namespace {

// One frame of 100 bytes, with its MD5: the stream ends at byte 180.
Bytes Stream() { return WithMd5(ApeFixture::NewLayout(1, 100).Build()); }

// An item: its value's size, its flags, its key ended by a 0 byte, its value.
Bytes Item(const std::string& key, const std::string& value, uint32_t flags) {
  Bytes b(8);
  PutU32LE(b, 0, static_cast<uint32_t>(value.size()));
  PutU32LE(b, 4, flags);
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// A footer-only tag over |body|, declaring |count| items.
Bytes FooterOver(const Bytes& body, uint32_t count) {
  Bytes footer = ApeTag({}, false);
  PutU32LE(footer, 12, static_cast<uint32_t>(body.size() + 32));  // size: items and footer
  PutU32LE(footer, 16, count);
  return Concat(body, footer);
}

std::string Written(const std::string& name, const Bytes& bytes) {
  const std::string path = WorkDir() + "/" + name;
  WriteText(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

struct WordsCase {
  const char* name;
  Bytes file;
  std::string check;
  std::string message;  // of the first problem
  std::optional<uint64_t> offset;
  std::string headline;  // the detail's first words, before the message
};

std::vector<WordsCase> WordsCases() {
  ApeFixture noLength = ApeFixture::NewLayout(3, 100);
  noLength.frameDataLength = 0;
  // "Artist" and "Someone" fill bytes 180 to 202; three bytes that are no
  // item lie before the footer at byte 205.
  const Bytes endsEarly = FooterOver(Concat(Item("Artist", "Someone", 0), Bytes{1, 2, 3}), 1);
  Bytes changed = Stream();
  changed[120] ^= 0x01;  // a byte of the frame
  return {
      {"items that end before the footer", Concat(Stream(), endsEarly), "apeTag",
       "the APEv2 tag's 1 item end at byte 202, 3 bytes before its footer (byte 205)", 180,
       "the APEv2 tag is damaged, the audio is intact (its MD5 matches)"},
      // The MD5 that does not match is said in the detail's first words: it
      // is no further problem to count.
      {"items that end before the footer, the audio changed", Concat(changed, endsEarly), "apeTag",
       "the APEv2 tag's 1 item end at byte 202, 3 bytes before its footer (byte 205)", 180,
       "the APEv2 tag is damaged, and the audio or its tables differ from what was encoded (the MD5 does not match)"},
      {"a frame data length of 0", WithMd5(noLength.Build()), "frameDataLength",
       "the frame data length is 0 for 3 frames", 24,
       "the header is damaged, the audio is intact (its MD5 matches)"},
  };
}

TEST(VerifyWords, ProblemsNoGoldenShows) {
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
    // The detail tells the first problem: its first words, then its message.
    EXPECT_EQ(DetailText(r), c.headline + "; " + c.message);
  }
}

// A stream of the old layout: each frame but the last ends where the next
// begins, so a stream of one frame has no frame that is known to lie inside
// the file.
TEST(VerifyWords, OldLayoutTellsTheFramesKnownInsideTheFile) {
  struct Row {
    uint32_t frames;
    const char* detail;
  };
  const Row rows[] = {
      {1, "the player opens it; 1 frame, 0.0 s (the old layout records no MD5 to check the audio against, nor where "
          "its last frame ends)"},
      {2, "the player opens it; 2 frames, 6.7 s, every frame but the last inside the file (the old layout records no "
          "MD5 to check the audio against, nor where its last frame ends)"},
  };
  const std::atomic<bool> stop{false};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frames);
    const Bytes file = ApeFixture::OldLayout(row.frames, 100).Build();
    const VerifyResult r = VerifyFile(Written("old-" + std::to_string(row.frames) + ".ape", file), stop);
    EXPECT_EQ(r.verdict, Verdict::kNoMd5);
    EXPECT_EQ(DetailText(r), row.detail);
  }
}

// A path that cannot be opened as a file (a folder, named to the check
// itself, past the walk): its problem is the open's failure in every
// command's words, and the detail tells the system's reason alone.
TEST(VerifyWords, OpenFailureTellsTheReasonAlone) {
  const std::atomic<bool> stop{false};
  const VerifyResult r = VerifyFile(WorkDir(), stop);
  EXPECT_EQ(r.verdict, Verdict::kCannotRead);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(ProblemCheck(r, r.problems[0]), "open");
  EXPECT_EQ(ProblemText(r, r.problems[0]), "cannot open: is a directory");
  EXPECT_EQ(DetailText(r), "is a directory");
}

// A file of 4.1 MB cut to 2.2 MB, as its result holds it: six frames past
// the end, then the truncation. The detail leads with the truncation in the
// sizes a person reads, and the frames it cuts follow.
TEST(VerifyWords, TruncationLeadsInMegabytes) {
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
