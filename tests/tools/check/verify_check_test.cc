// The check of one file called directly, over a stream whose reads fail at a
// chosen byte: a failed read is the verdict, with its offset and the system's
// reason, wherever in the file it happens and whatever the check made of the
// bytes it did get.
#include "tools/apedemux/check/verify_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/tool_fixtures.h"
#include "tests/tools/tool_cases.h"
#include "tools/apedemux/hosting/in_process_stream_info.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/render/verify_output.h"

namespace {

// A file of |bytes| held in memory whose reads fail with EIO at |failAt|:
// a read that reaches that byte gives the bytes before it, and the read
// after, which starts there, fails, as a failing disk does.
class FailingFile : public ReadableFile {
 public:
  FailingFile(Bytes bytes, uint64_t failAt) : bytes_(std::move(bytes)), failAt_(failAt) {}
  uint64_t size() const override { return bytes_.size(); }
  size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) override {
    *error = 0;
    if (offset >= bytes_.size()) return 0;
    const uint64_t end = std::min<uint64_t>(bytes_.size(), offset + n);
    const uint64_t stop = offset <= failAt_ && failAt_ < end ? failAt_ : end;
    std::memcpy(out, bytes_.data() + offset, static_cast<size_t>(stop - offset));
    if (stop != end) *error = EIO;
    return static_cast<size_t>(stop - offset);
  }

  static std::unique_ptr<FileStream> Open(Bytes bytes, uint64_t failAt) {
    return FileStream::Adopt(std::make_unique<FailingFile>(std::move(bytes), failAt));
  }

 private:
  Bytes bytes_;
  uint64_t failAt_;
};

// tagged.ape: the demo stream's descriptor (bytes 0 to 52), header (to 76),
// seek table (to 116), frames (to 16990), then an APEv2 tag with a header
// (its footer at 17062) and an ID3v1 tag (17094 to 17222). old-tagged.ape:
// an old-layout stream whose frames run from byte 52 to 3055, then an APEv2
// tag of footer only; the old layout has no MD5 to read its frames for.
struct ReadErrorCase {
  const char* name;
  const char* file;
  uint64_t failAt;
};

const ReadErrorCase kReadErrors[] = {
    {"the descriptor", "tagged.ape", 20},
    {"the header", "tagged.ape", 60},
    {"the seek table", "tagged.ape", 90},
    {"a frame", "tagged.ape", 5000},
    {"the APEv2 tag's items", "tagged.ape", 17030},
    {"the APEv2 footer", "tagged.ape", 17070},
    {"the ID3v1 tag", "tagged.ape", 17150},
    {"the last byte", "tagged.ape", 17221},
    {"a frame of the old layout", "old-tagged.ape", 1000},
    {"the last byte of the old layout, in its APEv2 footer", "old-tagged.ape", 3103},
    {"the ID3v2 tag in front", "id3-in-front.ape", 5},
    {"a frame behind an ID3v2 tag", "id3-in-front.ape", 9000},
};

void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.name; }

class VerifyReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(VerifyReadErrors, AreReadErrorsAtTheirOffset) {
  const ReadErrorCase& c = GetParam();
  const std::atomic<bool> stop{false};
  const Bytes bytes = FixtureBytes(c.file);
  ASSERT_LT(c.failAt, bytes.size());
  std::unique_ptr<FileStream> stream = FailingFile::Open(bytes, c.failAt);
  ASSERT_NE(stream, nullptr);
  const VerifyResult r = VerifyStream(c.file, std::move(stream), stop);
  EXPECT_EQ(VerdictKey(r.verdict), std::string("cannotRead")) << DetailText(r);
  ASSERT_TRUE(r.readFault.has_value()) << DetailText(r);
  EXPECT_EQ(*r.readFault, (ReadFault{c.failAt, EIO}));
  EXPECT_EQ(ReadFaultText(*r.readFault), std::string(std::strerror(EIO)) + " at byte " + std::to_string(c.failAt));
  EXPECT_EQ(r.fileBytes, bytes.size());
  EXPECT_TRUE(r.problems.empty());
  EXPECT_FALSE(r.layout.has_value());
}

std::string ReadErrorName(const ::testing::TestParamInfo<ReadErrorCase>& info) { return CaseName(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Offsets, VerifyReadErrors, ::testing::ValuesIn(kReadErrors), ReadErrorName);

// The same files read without a failure are sound: the rows above fail
// because of the read alone.
TEST(VerifyReadWhole, TheFilesAreSound) {
  const std::atomic<bool> stop{false};
  for (const char* name : {"tagged.ape", "old-tagged.ape", "id3-in-front.ape"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = FixtureBytes(name);
    const VerifyResult r = VerifyStream(name, FailingFile::Open(bytes, UINT64_MAX), stop);
    EXPECT_NE(r.verdict, Verdict::kCannotRead) << DetailText(r);
    EXPECT_NE(r.verdict, Verdict::kDamaged) << DetailText(r);
    EXPECT_FALSE(r.readFault.has_value());
  }
}

// The other commands reach a file through the module: a read that fails on
// the way is their reason too, not the stream's rejection.
TEST(SessionReadErrors, AreTheModulesReason) {
  const Bytes bytes = FixtureBytes("tagged.ape");
  FileSession session;
  session.Adopt(FailingFile::Open(bytes, 60));
  Failure failure;
  EXPECT_EQ(session.Demuxer(&failure), nullptr);
  EXPECT_EQ(FailureCheck(failure), "read");
  EXPECT_EQ(FailureText(failure), "cannot read: " + std::string(std::strerror(EIO)) + " at byte 60");
  EXPECT_EQ(failure.offset, 60u);
}

// A packet that a failed read cuts short is not a frame past the end.
TEST(SessionReadErrors, CutAPacket) {
  const Bytes bytes = FixtureBytes("tagged.ape");
  FileSession session;
  session.Adopt(FailingFile::Open(bytes, 5000));
  Failure failure;
  HostDemuxer* demuxer = session.Demuxer(&failure);
  ASSERT_NE(demuxer, nullptr) << FailureText(failure);
  uint32_t delivered = 0;
  while (demuxer->Read()) ++delivered;
  const APEStreamInfo& s = *InProcessStreamInfo(*demuxer);
  ASSERT_LT(delivered, s.totalFrames);
  failure = ShortPacketFailure(s, session.file(), delivered);
  EXPECT_EQ(FailureCheck(failure), "read");
  EXPECT_EQ(FailureText(failure), "cannot read: " + std::string(std::strerror(EIO)) + " at byte 5000");
}

}  // namespace
