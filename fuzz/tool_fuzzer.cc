// The tool's own reading of untrusted bytes: a seek time as typed, the
// layout of a file around its stream (an ID3v2 tag in front, APEv2 and ID3v1
// tags and other bytes behind, a stream cut short) as info reads it, and the
// file as verify checks it, from the walk's entry for a path given to the
// whole check (the core's parse and header read, the stream behind a tag,
// the frames, the tags, the MD5).
//
// The input has the layout of every target's: the first kChoiceBytes bytes
// hold the seek time's text (up to the first zero byte), the rest is the
// file. The file is written to a temporary file of this process, which the
// tool opens by its name; it is removed after each input, and left behind
// only by one that fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tools/apedemux/check/collection_walk.h"
#include "tools/apedemux/check/file_layout.h"
#include "tools/apedemux/render/layout_output.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/seek_output.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/check/seek_target.h"
#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/check/session.h"
#include "tools/apedemux/check/verify_check.h"
#include "tools/apedemux/platform/process.h"
#include "tools/apedemux/render/verify_output.h"

namespace {

// An accepted time reads back from its ticks as seconds to the same ticks; a
// refused one says why.
void CheckSeekTarget(const std::string& text) {
  SeekTargetError why = SeekTargetError::kNone;
  const std::optional<SeekTarget> target = ParseSeekTarget(text, &why);
  if (!target) {
    FUZZ_CHECK(why != SeekTargetError::kNone && !SeekTargetErrorText(why).empty());
    return;
  }
  FUZZ_CHECK(why == SeekTargetError::kNone);
  FUZZ_CHECK(target->text == text);
  const std::optional<SeekTarget> again = ParseSeekTarget(TicksAsSeconds(target->ticks), &why);
  FUZZ_CHECK(again && again->ticks == target->ticks);
}

const std::string& FilePath() {
  static const std::string path = [] {
    const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                    ("ape_tool_fuzzer-" + std::to_string(ProcessId()) + ".ape");
    return p.string();
  }();
  return path;
}

// No byte of a tag's text reaches the terminal raw.
bool Escaped(const std::string& shown) {
  for (const char c : shown) {
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Values are read only when asked, from the tag's own bytes and within their
// bounds: text for text and links only, a cover for a binary item only.
void CheckItemValues(const FileLayout& layout, const LayoutPart& p) {
  for (const ApeTagItem& item : p.apeTag->items) {
    FUZZ_CHECK(item.valueRead == layout.tagValues);
    FUZZ_CHECK(item.valueAt > p.offset && item.valueAt <= p.offset + p.size);
    FUZZ_CHECK(item.text.size() <= item.valueBytes && item.text.size() <= kTagTextLimit);
    FUZZ_CHECK(item.text.size() <= p.offset + p.size - item.valueAt);
    const ApeItemType type = TypeOf(item);
    if (type != ApeItemType::kText && type != ApeItemType::kLink) FUZZ_CHECK(item.text.empty());
    if (item.cover) {
      FUZZ_CHECK(type == ApeItemType::kBinary && item.cover->description.size() <= kCoverDescriptionLimit);
      FUZZ_CHECK(item.cover->description.size() < item.valueBytes);
    }
    FUZZ_CHECK(Escaped(ShownText(item.key)) && Escaped(ShownText(item.text)));
  }
}

// The tags and other bytes behind the stream lie inside the file, one after
// another; only the stream's own parts and a tag the file cuts short may
// reach past its end, and then they say by how much (a cut tag is a
// problem of the tag).
void CheckLayout(const FileLayout& layout, uint64_t fileSize) {
  FUZZ_CHECK(layout.fileSize == fileSize);
  uint64_t behind = 0;  // where the last tag or other bytes ended
  for (const LayoutPart& p : layout.parts) {
    FUZZ_CHECK(p.missing <= p.size);
    const bool behindStream = p.kind == PartKind::kApeV2 || p.kind == PartKind::kId3v1 ||
                              p.kind == PartKind::kOtherBytes || p.kind == PartKind::kSecondStream;
    if (behindStream) {
      FUZZ_CHECK(p.offset >= behind);
      FUZZ_CHECK(p.offset <= fileSize && p.size - p.missing <= fileSize - p.offset);
      if (p.missing != 0) FUZZ_CHECK(p.problem.has_value());
      behind = p.offset + p.size - p.missing;
    }
    if (p.kind == PartKind::kId3v1) FUZZ_CHECK(p.size == 128 && p.offset + 128 - p.missing == fileSize);
    // Only a tag or a second stream has a problem, a second stream always,
    // and an APEv2 tag's items were read only when its size fits, the
    // first of them kept.
    if (p.problem) {
      FUZZ_CHECK(p.kind == PartKind::kApeV2 || p.kind == PartKind::kId3v1 || p.kind == PartKind::kSecondStream);
      FUZZ_CHECK(!TagProblemText(*p.problem).empty());
    }
    if (p.kind == PartKind::kSecondStream) FUZZ_CHECK(p.problem.has_value());
    if (p.apeTag) FUZZ_CHECK(p.apeTag->items.size() <= kTagItemsKept && p.apeTag->items.size() <= p.apeTag->itemsHeld);
    FUZZ_CHECK(p.apeTag.has_value() == (p.kind == PartKind::kApeV2));
    if (p.apeTag && p.apeTag->read != ApeTagRead::kItems) FUZZ_CHECK(p.apeTag->items.empty());
    if (p.apeTag) CheckItemValues(layout, p);
    FUZZ_CHECK(p.id3v1.has_value() == (layout.tagValues && p.kind == PartKind::kId3v1));
    // A part that reaches past the end lacks the bytes from there on; one that
    // starts past it lacks them all.
    if (p.missing != 0) {
      FUZZ_CHECK(p.size <= UINT64_MAX - p.offset);
      FUZZ_CHECK(p.missing == p.size ? p.offset >= fileSize : p.offset + p.size - p.missing == fileSize);
    }
  }
  if (layout.declaredEnd) {
    FUZZ_CHECK(layout.truncatedBy == (*layout.declaredEnd > fileSize ? *layout.declaredEnd - fileSize : 0));
    if (layout.truncatedBy != 0) FUZZ_CHECK(!TruncationText(layout).empty());
  } else {
    FUZZ_CHECK(layout.truncatedBy == 0);
  }
  // The JSON the tool writes of it: a key need not be UTF-8.
  FUZZ_CHECK(!LayoutJson(layout).dump(2, ' ', false, Json::error_handler_t::replace).empty());
}

// The walk gives a file named to it as one entry; verify's check of it
// accounts for the file: a verdict that calls it sound carries no problem,
// one that does not names at least one, and a layout it shows is the file's.
void CheckVerify(uint64_t fileSize) {
  const std::vector<WalkEntry> entries = WalkPaths({FilePath()});
  FUZZ_CHECK(entries.size() == 1 && entries[0].path == FilePath() && entries[0].kind == WalkKind::kFile);
  FUZZ_CHECK(entries[0].bytes == fileSize);
  const std::atomic<bool> stop{false};
  const VerifyResult r = VerifyFile(entries[0].path, stop);
  FUZZ_CHECK(r.file == FilePath());
  FUZZ_CHECK(r.fileBytes == fileSize);
  FUZZ_CHECK(IsSound(r.verdict) == r.problems.empty());
  // Each problem says what it is; a rejection is there to be told.
  for (const VerifyProblem& p : r.problems) {
    FUZZ_CHECK(!ProblemText(r, p).empty() && !ProblemCheck(r, p).empty());
    if (p.code == VerifyProblemCode::kRejected) FUZZ_CHECK(r.rejection.has_value());
    if (p.code == VerifyProblemCode::kTruncated) FUZZ_CHECK(r.layout && r.layout->truncatedBy != 0);
    if (p.code == VerifyProblemCode::kTag) FUZZ_CHECK(p.tag.has_value());
  }
  FUZZ_CHECK(!DetailText(r).empty());
  // The line fits 80 columns after the name, but for the system's words of
  // a file that cannot be read.
  if (r.verdict != Verdict::kCannotRead) FUZZ_CHECK(VerdictLine(r).size() <= 80);
  // "ok" is a stored MD5 that matches; "no MD5", a stream that stores none.
  if (r.verdict == Verdict::kOk) FUZZ_CHECK(r.md5 == Md5Status::kMatch);
  if (r.verdict == Verdict::kNoMd5) FUZZ_CHECK(r.md5 == Md5Status::kNone);
  if (r.layout) CheckLayout(*r.layout, fileSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t head = size < kChoiceBytes ? size : kChoiceBytes;
  size_t textLength = 0;
  while (textLength < head && data[textLength] != 0) ++textLength;
  CheckSeekTarget(std::string(reinterpret_cast<const char*>(data), textLength));

  const uint8_t* file = data + head;
  const size_t fileSize = size - head;
  {
    std::FILE* out = std::fopen(FilePath().c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(std::fwrite(file, 1, fileSize, out) == fileSize);
    FUZZ_CHECK(std::fclose(out) == 0);
  }
  {
    FileSession session;  // closes the file before it is removed
    Failure failure;
    FUZZ_CHECK(session.Open(FilePath(), &failure));
    CoreParse* parse = session.parse();
    FUZZ_CHECK(parse != nullptr);
    const APEStreamInfo* info = parse->ok() ? &parse->info() : nullptr;
    if (info == nullptr) FUZZ_CHECK(!FailureText(session.Rejection(ModuleStep::kCoreParse)).empty());
    CheckLayout(session.Layout(info, TagValues::kRead), fileSize);
  }
  CheckVerify(fileSize);
  std::remove(FilePath().c_str());
  return 0;
}
