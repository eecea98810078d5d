// What a file holds, in order, as plain values: an ID3v2 tag in front, the
// stream's own parts (descriptor, header, seek table, header data, frame
// data, terminating data), then an APEv2 tag, an ID3v1 tag and any other
// bytes behind it (among them another stream that follows the first). The check that finds them is check/file_layout.h; their
// words (the table, the JSON object, the truncation's sentence) are
// layout_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_FILE_LAYOUT_H
#define TOOLS_APEDEMUX_RESULT_FILE_LAYOUT_H

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/apedemux/result/tag_facts.h"
#include "tools/apedemux/result/tag_problem.h"

enum class PartKind {
  kId3v2,
  kDescriptor,
  kHeader,
  kSeekTable,
  kHeaderData,
  kFrameData,
  kTerminatingData,
  kApeV2,
  kId3v1,
  kOtherBytes,    // behind the stream, neither stream nor tag
  kSecondStream,  // another APE stream, right where the stream ends, up to the tags found from the end
};

struct LayoutPart {
  PartKind kind = PartKind::kOtherBytes;
  uint64_t offset = 0;
  uint64_t size = 0;     // as declared; the file may hold fewer
  uint64_t missing = 0;  // bytes of the part that lie past the end of the file
  std::optional<ApeTagFacts> apeTag;  // kApeV2
  std::optional<TagProblem> problem;  // kApeV2, kId3v1: what is wrong with the tag; kSecondStream always
  bool strippedPlays = false;         // kId3v2: the stream behind the tag parses
  std::optional<Id3v1Fields> id3v1;   // kId3v1, with the values only
};

struct FileLayout {
  uint64_t fileSize = 0;
  uint64_t id3v2Size = 0;  // 0: no ID3v2 tag in front
  std::vector<LayoutPart> parts;
  // Where the stream declares its end (a file offset), from the frame data
  // length that only the new layout records.
  std::optional<uint64_t> declaredEnd;
  // Bytes the file lacks up to that end: the file is truncated when not 0.
  uint64_t truncatedBy = 0;
  // The stream's parts are of the old layout, which records no frame data
  // length: the frames run up to the terminating data.
  bool oldLayout = false;
  // The tags' values were read (TagValues::kRead).
  bool tagValues = false;
};

#endif  // TOOLS_APEDEMUX_RESULT_FILE_LAYOUT_H
