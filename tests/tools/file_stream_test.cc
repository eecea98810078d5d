// The module's stream over a file, through the host's two callbacks: seeks
// that only move the stream's own position (from the view's base, or from
// where it is), reads from there, the tool's own reads that leave it where
// it was, and a failed read kept where the bytes that came end.
#include "tools/apedemux/file_stream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// 100 bytes, byte i holding i, whose reads fail at |failAt|.
class CountingFile : public ReadableFile {
 public:
  explicit CountingFile(uint64_t failAt) : failAt_(failAt) {}
  uint64_t size() const override { return 100; }
  size_t ReadAt(uint64_t offset, void* out, size_t n, int* error) override {
    // The module's stream never asks past the end (nor do these rows' own
    // reads): a Windows read would refuse the whole count.
    EXPECT_LE(offset + n, size()) << "a read past the end of the file";
    *error = 0;
    uint8_t* bytes = static_cast<uint8_t*>(out);
    size_t got = 0;
    for (uint64_t at = offset; got < n && at < 100; ++at, ++got) {
      if (at == failAt_) {
        *error = EIO;
        break;
      }
      bytes[got] = static_cast<uint8_t>(at);
    }
    return got;
  }

 private:
  uint64_t failAt_;
};

enum class Step { kSeekStart, kSeekCurrent, kRead, kToolRead };

struct Op {
  Step step;
  int64_t value;  // the seek's offset, or the count to read
};

struct StreamCase {
  const char* name;
  std::vector<Op> ops;
  int32_t lastResult;            // of the last callback
  std::vector<uint8_t> lastRead;  // what the last module read gave
  uint64_t failAt = UINT64_MAX;
  bool faulted = false;
  uint64_t faultAt = 0;
};

// The view's base is byte 10 of the file.
const StreamCase kCases[] = {
    {"a read from the start of the view", {{Step::kSeekStart, 0}, {Step::kRead, 3}}, 3, {10, 11, 12}},
    {"a seek from the start counts from the base", {{Step::kSeekStart, 5}, {Step::kRead, 2}}, 2, {15, 16}},
    {"a seek back from where the stream is",
     {{Step::kSeekStart, 8}, {Step::kSeekCurrent, -3}, {Step::kRead, 2}}, 2, {15, 16}},
    {"a seek on from where the stream is",
     {{Step::kSeekStart, 0}, {Step::kRead, 2}, {Step::kSeekCurrent, 4}, {Step::kRead, 1}}, 1, {16}},
    {"a seek back before the file's start is refused", {{Step::kSeekStart, 2}, {Step::kSeekCurrent, -13}}, -1, {}},
    {"a refused seek leaves the position",
     {{Step::kSeekStart, 2}, {Step::kSeekCurrent, -13}, {Step::kRead, 1}}, 1, {12}},
    {"the tool's own read leaves the module's position",
     {{Step::kSeekStart, 0}, {Step::kRead, 2}, {Step::kToolRead, 50}, {Step::kRead, 2}}, 2, {12, 13}},
    {"a read at the end comes back short", {{Step::kSeekStart, 87}, {Step::kRead, 10}}, 3, {97, 98, 99}},
    {"a seek past the end is taken, and reads nothing", {{Step::kSeekStart, 200}, {Step::kRead, 4}}, 0, {}},
    {"a failed read gives the bytes before it", {{Step::kSeekStart, 18}, {Step::kRead, 5}}, 2, {28, 29}, 30, true, 30},
    {"the read after a failed one starts where it stopped",
     {{Step::kSeekStart, 18}, {Step::kRead, 5}, {Step::kRead, 1}}, 0, {}, 30, true, 30},
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ModuleStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ModuleStream, Moves) {
  const StreamCase& c = GetParam();
  std::unique_ptr<FileStream> file = FileStream::Adopt(std::make_unique<CountingFile>(c.failAt));
  StreamView view(*file, 10);
  const HostStream block = view.Block();
  int32_t result = 0;
  std::vector<uint8_t> read;
  for (const Op& op : c.ops) {
    const uint64_t bits = static_cast<uint64_t>(op.value);
    switch (op.step) {
      case Step::kSeekStart:
      case Step::kSeekCurrent:
        result = block.seek(block.handle, static_cast<uint32_t>(bits), static_cast<int32_t>(bits >> 32),
                            op.step == Step::kSeekStart ? SeekFromStart : SeekFromCurrent);
        break;
      case Step::kRead:
        read.assign(static_cast<size_t>(op.value), 0xEE);
        result = block.read(block.handle, read.data(), static_cast<uint32_t>(op.value));
        read.resize(result > 0 ? static_cast<size_t>(result) : 0);
        break;
      case Step::kToolRead: {
        uint8_t b[4];
        EXPECT_EQ(file->ReadAt(static_cast<uint64_t>(op.value), b, sizeof b), sizeof b);
        EXPECT_EQ(b[0], op.value);
        break;
      }
    }
  }
  EXPECT_EQ(result, c.lastResult);
  if (c.ops.back().step == Step::kRead) {
    EXPECT_EQ(read, c.lastRead);
  }
  ASSERT_EQ(file->fault().has_value(), c.faulted);
  if (c.faulted) {
    EXPECT_EQ(*file->fault(), (ReadFault{c.faultAt, EIO}));
  }
}

std::string StreamCaseName(const ::testing::TestParamInfo<StreamCase>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ModuleStream, ::testing::ValuesIn(kCases), StreamCaseName);

}  // namespace
