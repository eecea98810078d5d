// What a file holds, in order: an ID3v2 tag in front, the stream's own parts
// (descriptor, header, seek table, header data, frame data, terminating
// data), then an APEv2 tag, an ID3v1 tag and any other bytes behind it. The
// tags are recognised from their published layouts alone: the "ID3" header
// with its syncsafe size, the 32-byte "APETAGEX" footer (and header), the
// 128-byte "TAG" trailer.
//
// The layout is plain values; its words (the table, the JSON object, the
// truncation's sentence) are layout_output.h's.
#ifndef TOOLS_APEDEMUX_CHECK_FILE_LAYOUT_H
#define TOOLS_APEDEMUX_CHECK_FILE_LAYOUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ape/stream_info.h"
#include "tools/apedemux/hosting/core_parse.h"
#include "tools/apedemux/hosting/file_stream.h"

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
  kOtherBytes,  // behind the stream, neither stream nor tag
};

// What an APEv2 item's flags (bits 1 and 2) say its value is.
enum class ApeItemType { kText, kBinary, kLink, kReserved };

// The image a cover's bytes begin with.
enum class ImageType { kUnknown, kJpeg, kPng, kGif, kBmp, kWebp };

// The most bytes of a text or link value that are kept, and of a cover's
// description.
constexpr uint32_t kTagTextLimit = 65536;
constexpr uint32_t kCoverDescriptionLimit = 1024;

// A cover ("Cover Art (Front)", ...): a binary value that starts with a
// description ended by a 0 byte, then the image.
struct ApeCover {
  std::string description;  // as its bytes are
  ImageType image = ImageType::kUnknown;
};

// One item of an APEv2 tag as its bytes hold it.
struct ApeTagItem {
  std::string key;  // the bytes up to the key's 0, as they are (UTF-8 or not)
  uint32_t valueBytes = 0;
  uint32_t flags = 0;
  uint64_t valueAt = 0;  // the value's file offset
  // Read with the values only (TagValues::kRead):
  bool valueRead = false;
  // A text or link value: its first kTagTextLimit bytes, of those that lie
  // before the footer.
  std::string text;
  std::optional<ApeCover> cover;  // a binary item that holds a cover
};

ApeItemType TypeOf(const ApeTagItem& item);

// An ID3v1 tag's fields, each up to its first 0 byte with trailing spaces
// dropped, as their bytes are (ID3v1 names no character set). A tag that the
// file cuts short has the fields the file holds.
struct Id3v1Fields {
  std::string title, artist, album, year, comment;
  std::optional<uint8_t> track;  // the comment's byte 28 is 0 and byte 29 is not: the track
  uint8_t genre = 255;           // 255: none
};

// How much of an APEv2 tag could be read.
enum class ApeTagRead {
  kItems,  // its header or footer, and the items up to the footer
  kUnfit,  // a header or footer whose size cannot be: the tag is not read
  kCut,    // a tag that starts with its header and that the file cuts short
};

struct ApeTagFacts {
  ApeTagRead read = ApeTagRead::kItems;
  uint32_t version = 0;
  uint32_t declaredItems = 0;     // as the header or footer read says
  std::vector<ApeTagItem> items;  // those the bytes hold (kItems only)
};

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

struct LayoutPart {
  PartKind kind = PartKind::kOtherBytes;
  uint64_t offset = 0;
  uint64_t size = 0;     // as declared; the file may hold fewer
  uint64_t missing = 0;  // bytes of the part that lie past the end of the file
  std::optional<ApeTagFacts> apeTag;  // kApeV2
  std::optional<TagProblem> problem;  // kApeV2, kId3v1: what is wrong with the tag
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

// Whether to read the tags' values (info shows them; verify reads the tags'
// structure alone).
enum class TagValues { kSkip, kRead };


// The layout of the file |view| looks into, with the tags' values when asked. |info| is the stream parsed from
// the view (the whole file, or the stream after the ID3v2 tag), or null when
// it did not parse: then the layout holds the tags alone.
FileLayout ReadLayout(const StreamView& view, const APEStreamInfo* info, TagValues values = TagValues::kSkip);

#endif  // TOOLS_APEDEMUX_CHECK_FILE_LAYOUT_H
