// The module's stream over a file, through the host's two callbacks: seeks
// that only move the stream's own position (from the view's base, or from
// where it is), reads from there, the tool's own reads that leave it where
// it was, a failed read kept where the bytes that came end, and the spans
// the stream holds of a small file and of a large one.
#include "tools/apedemux/hosting/file_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The byte at |i|: i itself in a file's first 256 bytes, and apart from
// its neighbours' whatever the offset.
uint8_t ByteAt(uint64_t i) { return static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16)); }

// |size| bytes, byte i holding ByteAt(i), whose reads fail at |failAt| and
// at |alsoFailAt|.
class CountingFile : public ReadableFile {
 public:
  CountingFile(uint64_t size, uint64_t failAt, uint64_t alsoFailAt = UINT64_MAX)
      : size_(size), failAt_(failAt), alsoFailAt_(alsoFailAt) {}
  uint64_t size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) override {
    // The module's stream never asks past the end (nor do these rows' own
    // reads): a Windows read would refuse the whole count.
    EXPECT_LE(offset + n, size_) << "a read past the end of the file";
    *error = 0;
    uint8_t* bytes = static_cast<uint8_t*>(out);
    size_t got = 0;
    for (uint64_t at = offset; got < n && at < size_; ++at, ++got) {
      if (at == failAt_ || at == alsoFailAt_) {
        *error = EIO;
        break;
      }
      bytes[got] = ByteAt(at);
    }
    return got;
  }

 private:
  uint64_t size_;
  uint64_t failAt_;
  uint64_t alsoFailAt_;
};

enum class Step { kSeekStart, kSeekCurrent, kRead, kToolRead };

struct Op {
  Step step;
  int64_t value;  // the seek's offset, or the count to read
};

struct StreamCase {
  const char* name;
  uint64_t size;
  std::vector<Op> ops;
  int32_t lastResult;         // of the last callback
  uint64_t lastReadFrom = 0;  // the file offset of what the last module read gave
  uint64_t failAt = UINT64_MAX;
  bool faulted = false;
  uint64_t faultAt = 0;
  uint64_t alsoFailAt = UINT64_MAX;  // a second place the reads fail
};

// The view's base is byte 10 of the file. A file of 100 bytes is read whole
// at once; one of 1 MiB in spans at its head and its tail, and long reads
// straight from the file.
constexpr uint64_t kMiB = 1 << 20;
const StreamCase kCases[] = {
    {"a read from the start of the view", 100, {{Step::kSeekStart, 0}, {Step::kRead, 3}}, 3, 10},
    {"a seek from the start counts from the base", 100, {{Step::kSeekStart, 5}, {Step::kRead, 2}}, 2, 15},
    {"a seek back from where the stream is",
     100, {{Step::kSeekStart, 8}, {Step::kSeekCurrent, -3}, {Step::kRead, 2}}, 2, 15},
    {"a seek on from where the stream is",
     100, {{Step::kSeekStart, 0}, {Step::kRead, 2}, {Step::kSeekCurrent, 4}, {Step::kRead, 1}}, 1, 16},
    {"a seek back to the file's first byte",
     100, {{Step::kSeekStart, 2}, {Step::kSeekCurrent, -12}, {Step::kRead, 1}}, 1, 0},
    {"a seek back before the file's start is refused", 100, {{Step::kSeekStart, 2}, {Step::kSeekCurrent, -13}}, -1},
    {"a refused seek leaves the position",
     100, {{Step::kSeekStart, 2}, {Step::kSeekCurrent, -13}, {Step::kRead, 1}}, 1, 12},
    {"the tool's own read leaves the module's position",
     100, {{Step::kSeekStart, 0}, {Step::kRead, 2}, {Step::kToolRead, 50}, {Step::kRead, 2}}, 2, 12},
    {"a read at the end comes back short", 100, {{Step::kSeekStart, 87}, {Step::kRead, 10}}, 3, 97},
    {"a seek past the end is taken, and reads nothing", 100, {{Step::kSeekStart, 200}, {Step::kRead, 4}}, 0},
    {"a failed read gives the bytes before it", 100, {{Step::kSeekStart, 18}, {Step::kRead, 5}}, 2, 28, 30, true, 30},
    {"the read after a failed one starts where it stopped",
     100, {{Step::kSeekStart, 18}, {Step::kRead, 5}, {Step::kRead, 1}}, 0, 0, 30, true, 30},
    // The first read's span is bytes 10 to 65546.
    {"a read across two spans",
     kMiB, {{Step::kSeekStart, 0}, {Step::kRead, 4}, {Step::kSeekStart, 65530}, {Step::kRead, 12}}, 12, 65540},
    {"the tail after the head", kMiB, {{Step::kSeekStart, 0}, {Step::kRead, 4}, {Step::kToolRead, kMiB - 20},
     {Step::kSeekStart, kMiB - 40}, {Step::kRead, 8}}, 8, kMiB - 30},
    {"a long read, straight from the file", kMiB, {{Step::kSeekStart, 1000}, {Step::kRead, 300000}}, 300000, 1010},
    {"a long read that fails", kMiB, {{Step::kSeekStart, 1000}, {Step::kRead, 300000}}, 140000, 1010, 141010,
     true, 141010},
    {"a failure in the tail's span before the bytes read",
     kMiB, {{Step::kSeekStart, kMiB - 110}, {Step::kRead, 10}}, 10, kMiB - 100, kMiB - 1000},
    {"a failure in the tail's span among the bytes read",
     kMiB, {{Step::kSeekStart, kMiB - 1010}, {Step::kRead, 100}}, 10, kMiB - 1000, kMiB - 990, true, kMiB - 990},
    // A second failure leaves the first as the stream's fault, whether it
    // comes straight from the file or from a span.
    {"a long read that fails after one that failed",
     kMiB, {{Step::kSeekStart, 1000}, {Step::kRead, 300000}, {Step::kSeekStart, 500000}, {Step::kRead, 300000}},
     100000, 500010, 141010, true, 141010, 600010},
    {"a failure in the tail's span after a long read that failed",
     kMiB, {{Step::kSeekStart, 1000}, {Step::kRead, 300000}, {Step::kSeekStart, kMiB - 1010}, {Step::kRead, 100}},
     10, kMiB - 1000, 141010, true, 141010, kMiB - 990},
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ModuleStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ModuleStream, Moves) {
  const StreamCase& c = GetParam();
  std::unique_ptr<FileStream> file = FileStream::Adopt(std::make_unique<CountingFile>(c.size, c.failAt, c.alsoFailAt));
  StreamView view(*file, 10);
  const HostStream stream = view.AsHostStream();
  int32_t result = 0;
  std::vector<uint8_t> read;
  for (const Op& op : c.ops) {
    const uint64_t bits = static_cast<uint64_t>(op.value);
    switch (op.step) {
      case Step::kSeekStart:
      case Step::kSeekCurrent:
        result = stream.seek(stream.handle, static_cast<uint32_t>(bits), static_cast<int32_t>(bits >> 32),
                             op.step == Step::kSeekStart ? SeekFromStart : SeekFromCurrent);
        break;
      case Step::kRead:
        read.assign(static_cast<size_t>(op.value), 0xEE);
        result = stream.read(stream.handle, read.data(), static_cast<uint32_t>(op.value));
        read.resize(result > 0 ? static_cast<size_t>(result) : 0);
        break;
      case Step::kToolRead: {
        uint8_t b[4];
        EXPECT_EQ(file->ReadAt(static_cast<uint64_t>(op.value), b, sizeof b), sizeof b);
        EXPECT_EQ(b[0], ByteAt(static_cast<uint64_t>(op.value)));
        break;
      }
    }
  }
  EXPECT_EQ(result, c.lastResult);
  if (c.ops.back().step == Step::kRead) {
    std::vector<uint8_t> want;
    for (uint64_t i = 0; i < read.size(); ++i) want.push_back(ByteAt(c.lastReadFrom + i));
    EXPECT_TRUE(read == want) << "the last read is not the file's bytes from " << c.lastReadFrom;
  }
  ASSERT_EQ(file->fault().has_value(), c.faulted);
  if (c.faulted) {
    EXPECT_EQ(*file->fault(), (ReadFault{c.faultAt, EIO}));
  }
}

std::string StreamCaseName(const ::testing::TestParamInfo<StreamCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ModuleStream, ::testing::ValuesIn(kCases), StreamCaseName);

// A stream abandoned (its file read for another name) reads nothing more:
// every read fails at once with ECANCELED, counts no byte, and is the
// stream's fault where it asked.
TEST(AbandonedStream, ReadsNothingMore) {
  std::unique_ptr<FileStream> stream = FileStream::Adopt(std::make_unique<CountingFile>(uint64_t{4} << 20, UINT64_MAX));
  std::atomic<uint64_t> counted{0};
  std::atomic<bool> abandon{false};
  stream->CountReadsIn(&counted);
  stream->AbandonWhen(&abandon);
  uint8_t bytes[16] = {};
  EXPECT_EQ(stream->ReadAt(0, bytes, sizeof bytes), sizeof bytes);
  const uint64_t before = counted.load();
  EXPECT_GT(before, 0u);
  abandon.store(true);
  EXPECT_EQ(stream->ReadAt(uint64_t{2} << 20, bytes, sizeof bytes), 0u);
  EXPECT_EQ(counted.load(), before);
  ASSERT_TRUE(stream->fault().has_value());
  EXPECT_EQ(stream->fault()->error, ECANCELED);
  EXPECT_EQ(stream->fault()->offset, uint64_t{2} << 20);
}

// ---------------------------------------------------------------------------
// A pass over a real file long enough to be read in place (its pages mapped
// where the system maps them, else copied), and the file cut shorter while
// the pass is in its last window, past the bytes it is reading: the pass
// then counts only the bytes the file still holds, and the whole file's
// hash, fed by it, says nothing.

// 64 MiB, the length from which a pass maps, and 1 MiB and 100 bytes more.
constexpr uint64_t kPassFileBytes = (uint64_t{65} << 20) + 100;

// The row's own file (rows run at once in separate processes).
std::string PassFile(const std::string& row) {
  const std::filesystem::path p = std::filesystem::path(APEDEMUX_TEST_WORK_DIR) / "hosting" / ("FileStreamPass." + row);
  std::filesystem::create_directories(p.parent_path());
  std::vector<char> bytes(static_cast<size_t>(kPassFileBytes));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(ByteAt(i));
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

struct PassCase {
  const char* name;
  uint64_t from;
  uint64_t cutTo;  // the file's length once the pass reaches its last 1 MiB; 0: not cut
  uint64_t count;  // what the pass gives
  bool hashed;     // the whole file's hash is there
};

const PassCase kPasses[] = {
    {"the whole file, hashed as it is read", 0, 0, kPassFileBytes, true},
    {"from inside a page", 100, 0, kPassFileBytes - 100, true},
    {"the file cut in the last window", 0, kPassFileBytes - 300000, kPassFileBytes - 300000, false},
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

// |name| with every character but letters and digits made '_'.
std::string Sanitized(std::string name) {
  for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

class FileStreamPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(FileStreamPass, GivesTheBytesTheFileHolds) {
  const PassCase& c = GetParam();
  const std::string path = PassFile(Sanitized(c.name));
  OpenRefusal refusal;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &refusal);
  ASSERT_NE(file, nullptr);
  file->HashWhole();
  ReadBuffer buffer(kThreadReadBufferBytes);
  uint64_t at = c.from;
  bool cut = false;
  bool same = true;
  const std::atomic<bool> stop{false};
  const size_t got = file->ReadInPlace(c.from, static_cast<size_t>(kPassFileBytes - c.from), buffer, stop,
                                       [&](const uint8_t* bytes, size_t count) {
                                         if (c.cutTo != 0 && !cut && at >= kPassFileBytes - (uint64_t{1} << 20)) {
                                           std::filesystem::resize_file(path, c.cutTo);
                                           cut = true;
                                         }
                                         for (size_t i = 0; i < count && same; ++i) {
                                           same = at + i >= (cut ? c.cutTo : kPassFileBytes) ||
                                                  bytes[i] == ByteAt(at + i);
                                         }
                                         at += count;
                                       });
  EXPECT_EQ(got, c.count);
  EXPECT_TRUE(same) << "a byte the file holds is not its own";
  EXPECT_FALSE(file->fault().has_value());
  const std::optional<std::array<uint8_t, 16>> hash = file->WholeHash(stop);
  ASSERT_EQ(hash.has_value(), c.hashed);
  if (c.hashed) {
    // The same bytes' hash, read by copy from a file that maps none.
    std::unique_ptr<FileStream> copied = FileStream::Adopt(std::make_unique<CountingFile>(kPassFileBytes, UINT64_MAX));
    copied->HashWhole();
    EXPECT_EQ(hash, copied->WholeHash(stop));
  }
  file.reset();
  std::filesystem::remove(path);
}

std::string PassCaseName(const ::testing::TestParamInfo<PassCase>& info) { return Sanitized(info.param.name); }

INSTANTIATE_TEST_SUITE_P(InPlace, FileStreamPass, ::testing::ValuesIn(kPasses), PassCaseName);

// A pass in place abandoned in its first window reads no other: its file is
// read for another name.
TEST(AbandonedStream, PassInPlaceReadsNoMoreWindows) {
  const std::string path = PassFile("abandoned");
  OpenRefusal refusal;
  std::unique_ptr<FileStream> file = FileStream::Open(path, &refusal);
  ASSERT_NE(file, nullptr);
  std::atomic<bool> abandon{false};
  file->AbandonWhen(&abandon);
  ReadBuffer buffer(kThreadReadBufferBytes);
  const std::atomic<bool> stop{false};
  const size_t got = file->ReadInPlace(0, static_cast<size_t>(kPassFileBytes), buffer, stop,
                                       [&](const uint8_t*, size_t) { abandon.store(true); });
  EXPECT_LE(got, size_t{4} << 20);
  ASSERT_TRUE(file->fault().has_value());
  EXPECT_EQ(file->fault()->error, ECANCELED);
  file.reset();
  std::filesystem::remove(path);
}

}  // namespace
