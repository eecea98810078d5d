// What is wrong with a tag, as plain values: a code and the offsets, sizes
// and counts it concerns. Its sentence is layout_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_TAG_PROBLEM_H
#define TOOLS_APEDEMUX_RESULT_TAG_PROBLEM_H

#include <cstdint>
#include <string>

// What is wrong with a tag. Each names the bytes it concerns, file offsets
// all; an "end" is an APEv2 tag's 32-byte header or footer.
enum class TagProblemCode {
  kItemPastFooter,   // item |item| (its key |key|) runs past the footer at |otherAt|
  kItemCount,        // the tag declares |declaredItems|, its bytes hold |otherItems|
  kItemsEndEarly,    // the |declaredItems| items end at |at|, before the footer at |otherAt|
  kOtherEndMissing,  // the end at |at| declares the tag's other end at |otherAt|, which is not there
  kEndsDisagree,     // the end at |at| declares |declaredBytes| and |declaredItems|, the other end at
                     // |otherAt| |otherBytes| and |otherItems|
  kSizeBelowFooter,  // the end at |at| declares |declaredBytes|, less than the footer's own 32
  kSizePastRoom,     // the end at |at| declares |declaredBytes|, more than the |otherBytes| from |otherAt| on
  kApeTagCut,        // the tag at |at|, of |declaredBytes| with its header, is cut at |otherAt| (the file's end)
  kId3v1Cut,         // the ID3v1 tag at |at| is cut: the file ends |otherBytes| bytes into its 128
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
  std::string key;
};

#endif  // TOOLS_APEDEMUX_RESULT_TAG_PROBLEM_H
