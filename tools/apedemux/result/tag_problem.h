// What is wrong with a tag, or with the other bytes behind the stream, as
// plain values: a code and the offsets, sizes and counts it concerns. Its
// sentence is layout_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_TAG_PROBLEM_H
#define TOOLS_APEDEMUX_RESULT_TAG_PROBLEM_H

#include <cstdint>
#include <string>

// What is wrong with a tag. Each names the bytes it concerns, file offsets
// all; an "end" is an APEv2 tag's 32-byte header or footer.
enum class TagProblemCode {
  kItemPastFooter,       // item |item| (its key |key|) runs past the footer at |otherAt|
  kItemCount,            // the tag declares |declaredItems|, its bytes hold |otherItems|
  kItemsEndEarly,        // the |declaredItems| items end at |at|, before the footer at |otherAt|
  kOtherEndMissing,      // the end at |at| declares the tag's other end at |otherAt|, which is not there
  kEndsDisagree,         // the end at |at| declares |declaredBytes| and |declaredItems|, the other end at
                         // |otherAt| |otherBytes| and |otherItems|
  kHeaderUndeclared,     // the footer at |at| declares no header, yet a header stands at |otherAt|
  kFlagsDisagree,        // the end at |at| has flags |declaredFlags|, the other end at |otherAt| |otherFlags|
                         // (the bit that marks a header aside)
  kVersionsDisagree,     // the end at |at| declares version |declaredVersion|, the other end at |otherAt|
                         // |otherVersion|
  kVersionUnknown,       // the end at |at| declares version |declaredVersion|, neither 1000 nor 2000
  kSizeBelowFooter,      // the end at |at| declares |declaredBytes|, less than the footer's own 32
  kSizePastRoom,         // the end at |at| declares |declaredBytes|, more than the |otherBytes| from |otherAt| on
  kApeTagCut,            // the tag at |at|, of |declaredBytes| with its header, is cut at |otherAt| (the file's end)
  kId3v1Cut,             // the ID3v1 tag at |at| is cut: the file ends |otherBytes| bytes into its 128
  kId3v1Signature,       // the file's last 128 bytes, at |at|, begin with |key| where an ID3v1 tag has "TAG"
  // Found in the bytes after the stream that no tag accounts for (see
  // check/file_layout.h):
  kStrayEnd,             // a header or footer at |at| that belongs to no tag found where tags are looked for
  kItemsWithoutEnds,     // bytes |at| to |otherAt| hold items (the first: |key|), but no header or footer
  kSecondStream,         // another APE stream, of version |declaredVersion|, starts at |at|
};

struct TagProblem {
  TagProblemCode code = TagProblemCode::kItemCount;
  bool inHeader = false;  // the end that declares is the tag's header, not its footer
  uint64_t at = 0;
  uint64_t otherAt = 0;
  uint64_t declaredBytes = 0;
  uint64_t otherBytes = 0;
  uint64_t declaredItems = 0;
  uint64_t otherItems = 0;
  uint64_t item = 0;  // counted from 1
  uint32_t declaredVersion = 0;
  uint32_t otherVersion = 0;
  uint32_t declaredFlags = 0;
  uint32_t otherFlags = 0;
  std::string key;
};

#endif  // TOOLS_APEDEMUX_RESULT_TAG_PROBLEM_H
