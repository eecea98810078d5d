// What the tags behind a stream hold, as plain values: an APEv2 tag's items
// (their keys, sizes, flags and, when read, their values) and an ID3v1
// tag's fields. Their words are layout_output.h's.
#ifndef TOOLS_APEDEMUX_RESULT_TAG_FACTS_H
#define TOOLS_APEDEMUX_RESULT_TAG_FACTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  kStray,  // bytes after the stream that hold a header or items of a tag
           // whose ends were not found: the tag is not read
};

// The most items of a tag that are kept, in the order of its bytes: the
// items are counted as they are read, whatever their number, and only the
// first ones are held, so that a tag of millions of items costs no more
// memory than one of kTagItemsKept.
constexpr size_t kTagItemsKept = 64;

struct ApeTagFacts {
  ApeTagRead read = ApeTagRead::kItems;
  uint32_t version = 0;
  uint32_t declaredItems = 0;  // as the header or footer read says
  uint64_t itemsHeld = 0;      // the items the bytes hold (kItems only)
  // The first kTagItemsKept of them; itemsHeld - items.size() are not kept.
  std::vector<ApeTagItem> items;
};

#endif  // TOOLS_APEDEMUX_RESULT_TAG_FACTS_H
