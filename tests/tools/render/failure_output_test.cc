// A failure's words and its check name, called directly, for the failures
// that no file on the command line reaches: a module that registers nothing
// or turns down a stream its core parses, the parse's rarer reasons, the
// opens refused for what no test can make (a block device, a file the
// system refuses to any user), and the packet folder's system failures.
#include "tools/apedemux/render/failure_output.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tools/apedemux/check/session.h"

namespace {

Failure Parse(ParseFailure why, uint32_t frame = 0, uint64_t streamBytes = 0) {
  Failure f = CodedFailure(FailureCode::kParse);
  f.parse.report.failure = why;
  f.parse.report.frame = frame;
  f.parse.frames = 7;
  f.parse.streamBytes = streamBytes;
  return f;
}

struct WordsCase {
  const char* name;
  Failure failure;
  const char* check;
  const char* message;
};

const WordsCase kWords[] = {
    {"no probe", StepFailure(FailureCode::kNoRegistration, ModuleStep::kProbe), "registration",
     "the module registers no file-information probe for \"APE \""},
    {"no demuxer", StepFailure(FailureCode::kNoRegistration, ModuleStep::kCreateDemuxer), "registration",
     "the module registers no demuxer for \"APE \""},
    {"probe refuses", StepFailure(FailureCode::kRejected, ModuleStep::kProbe), "rejected",
     "ProbeFileInfo turned the stream down, although it parses"},
    {"demuxer refuses", StepFailure(FailureCode::kRejected, ModuleStep::kCreateDemuxer), "rejected",
     "CreateDemuxer turned the stream down, although it parses"},
    {"core refuses", StepFailure(FailureCode::kRejected, ModuleStep::kCoreParse), "rejected",
     "the core's parse turned the stream down, although it parses"},
    {"no stream", CodedFailure(FailureCode::kNoStream), "rejected", "CreateDemuxer returned a demuxer without a stream"},
    {"stream lost", CodedFailure(FailureCode::kLostStream), "rejected", "the demuxer lost its stream at GetExtraData"},
    {"no memory at all", CodedFailure(FailureCode::kMemory), "memory", "out of memory"},
    {"no handle", Parse(ParseFailure::kNoHandle), "handle", "the stream has no handle"},
    {"ends before the version", [] { Failure f = Parse(ParseFailure::kHeaderEndsEarly, 0, 5); f.parse.report.offset = 5; return f; }(),
     "headerEndsEarly", "the file ends before the version (5 bytes)"},
    {"offsets decrease, table not held", Parse(ParseFailure::kOffsetsDecrease, 3), "offsetsDecrease",
     "frame 3 starts before the frame ahead of it"},
    {"no memory for the tables", Parse(ParseFailure::kOutOfMemory), "memory", "no memory for the tables of 7 frames"},
    {"no extra-data buffer", Parse(ParseFailure::kNoExtraDataBuffer), "extraDataBuffer",
     "the host library gave no buffer for the codec extra data"},
    {"open refused by the system", OpenFailure(SystemRefusal(ErrnoError(EACCES))), "open",
     "cannot open: Permission denied"},
    {"block device", OpenFailure(NotSeekableRefusal(SpecialFile::kBlockDevice)), "seekable",
     "needs a seekable file, not a block device"},
    {"other special file", OpenFailure(NotSeekableRefusal(SpecialFile::kOther)), "seekable",
     "needs a seekable file, not a special file"},
    {"folder cannot be locked", FolderFailure(FolderProblem::kCannotLock, "out", "", "Permission denied"), "outDir",
     "out: cannot write in the folder: Permission denied"},
    {"folder cannot be read", FolderFailure(FolderProblem::kCannotList, "out", "", "Permission denied"), "outDir",
     "out: cannot read the folder: Permission denied"},
    {"packet file cannot be written", FolderFailure(FolderProblem::kCannotWrite, "", "out/packet-1.bin", "No space left on device"),
     "outDir", "out/packet-1.bin: cannot write: No space left on device"},
    {"packet file cannot be named", FolderFailure(FolderProblem::kCannotName, "", "out/packet-1.bin", "Permission denied"),
     "outDir", "out/packet-1.bin: cannot name the packet file: Permission denied"},
};

TEST(FailureWords, OneLineAndCheckEach) {
  for (const WordsCase& c : kWords) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureCheck(c.failure), c.check);
    EXPECT_EQ(FailureText(c.failure), c.message);
    const Json j = FailureJson(c.failure);
    EXPECT_EQ(j.at("check"), c.check);
    EXPECT_EQ(j.at("message"), c.message);
    EXPECT_TRUE(j.at("offsetBytes").is_null());
  }
}

// A rejection's offset is a byte of the file: the stream's base plus where
// the parse stopped. A failure that lies in no byte has none, whatever
// offset its report holds.
TEST(FailureWords, RejectionOffsetOnlyForAFailureInAByte) {
  struct Row {
    ParseFailure why;
    std::optional<uint64_t> offset;
  };
  const Row rows[] = {
      {ParseFailure::kHeaderEndsEarly, 15},
      {ParseFailure::kNoHandle, std::nullopt},
      {ParseFailure::kOutOfMemory, std::nullopt},
      {ParseFailure::kNoExtraDataBuffer, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.why));
    ParseRejection r;
    r.report.failure = row.why;
    r.report.offset = 5;
    r.base = 10;
    const Failure f = RejectionFailure(r);
    EXPECT_EQ(f.offset, row.offset);
    const Json j = FailureJson(f);
    if (row.offset) {
      EXPECT_EQ(j.at("offsetBytes"), *row.offset);
    } else {
      EXPECT_TRUE(j.at("offsetBytes").is_null());
    }
  }
}

}  // namespace
