// The tool's sessions in-process, with the tool's own host library: each
// session owns the records the library handed out for it, so two files can
// be open at once and one ending leaves the other's records as they were.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/demo_stream/demo_stream.h"
#include "tools/host_library/session_records.h"

namespace {

std::string WriteFixture(const std::string& name, const Bytes& bytes) {
  const std::filesystem::path dir = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "sessions";
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// The probe's record (the record, its program, its stream) and the demuxer's
// extra data (the record and its 6-byte buffer).
constexpr size_t kRecordsOfAnOpenFile = 5;

struct OpenFile {
  FileSession session;
  std::optional<ProbeFacts> probe;
  HostDemuxer* demuxer = nullptr;
};

void OpenBoth(OpenFile* f, const std::string& path) {
  Failure failure;
  ASSERT_TRUE(f->session.Open(path, &failure)) << FailureText(failure);
  f->probe = f->session.Probe(&failure);
  ASSERT_TRUE(f->probe) << FailureText(failure);
  f->demuxer = f->session.Demuxer(&failure);
  ASSERT_NE(f->demuxer, nullptr) << FailureText(failure);
}

TEST(ToolSessions, TwoOpenAtOnceKeepTheirOwnRecords) {
  const std::string demo = WriteFixture("demo.ape", DemoStream());
  ApeFixture other = ApeFixture::NewLayout(3, 100);
  other.compressionLevel = 4000;
  other.sampleRate = 48000;
  const std::string small = WriteFixture("small.ape", other.Build());

  auto a = std::make_unique<OpenFile>();
  OpenBoth(a.get(), demo);
  OpenFile b;
  OpenBoth(&b, small);
  EXPECT_EQ(a->session.records().count(), kRecordsOfAnOpenFile);
  EXPECT_EQ(b.session.records().count(), kRecordsOfAnOpenFile);
  // The first file ends while the second is still open: the second's
  // records (its extra data, read through its record) are untouched.
  a.reset();
  const std::vector<uint8_t> extra = b.demuxer->ExtraData();
  EXPECT_EQ(extra, (std::vector<uint8_t>{0x96, 0x0f, 0xa0, 0x0f, 0x00, 0x00}));  // 3990, 4000, flags 0
  EXPECT_EQ(b.probe->sampleRate, 48000u);
  EXPECT_TRUE(b.demuxer->Read().has_value());
  EXPECT_EQ(b.session.records().count(), kRecordsOfAnOpenFile);
}

TEST(ToolSessions, SessionsOnSeveralThreads) {
  const std::string demo = WriteFixture("threads.ape", DemoStream());
  constexpr int kThreads = 4;
  constexpr int kFilesEach = 25;
  std::vector<std::thread> threads;
  std::vector<int> good(kThreads, 0);
  TableBudget budget(TableBudget::DefaultBytes());
  std::atomic<uint64_t> bytesRead{0};  // shared, as verify's progress line reads it
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFilesEach; ++i) {
        OpenFile f;
        Failure failure;
        if (!f.session.Open(demo, &failure)) continue;
        f.probe = f.session.Probe(&failure);
        f.demuxer = f.probe ? f.session.Demuxer(&failure) : nullptr;
        // verify's check of the same file, as its workers run it.
        const std::atomic<bool> stop{false};
        const VerifyResult r = VerifyFile(demo, stop, &budget, &bytesRead);
        if (f.demuxer != nullptr && f.session.records().count() == kRecordsOfAnOpenFile &&
            f.demuxer->ExtraData().size() == 6 && r.verdict == Verdict::kOk && r.md5 == Md5Status::kMatch) {
          ++good[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kFilesEach) << "thread " << t;
  EXPECT_EQ(bytesRead.load(), uint64_t{kThreads} * kFilesEach * DemoStream().size()) << "each check counts the file once";
}

// Scopes nest: while the inner one lives the library's calls are its
// records', and once it ends the outer one's again; after both, the
// process-wide pool's.
TEST(ToolSessions, OuterRecordScopeIsCurrentAgainWhenTheInnerEnds) {
  SessionRecords outer;
  SessionRecords inner;
  {
    const SessionRecordScope outerScope(&outer);
    {
      const SessionRecordScope innerScope(&inner);
      EXPECT_NE(AllocateHostRecord(8), nullptr);
    }
    EXPECT_NE(AllocateHostRecord(16), nullptr);
    EXPECT_NE(AllocateHostRecord(16), nullptr);
  }
  EXPECT_NE(AllocateHostRecord(32), nullptr);
  EXPECT_EQ(inner.count(), 1u);
  EXPECT_EQ(outer.count(), 2u);
}

}  // namespace
