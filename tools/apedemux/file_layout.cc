/*
 * Divides a file into parts, each with an offset and a size: a leading ID3v2 tag, the sections of
 * the stream, and the tags or other bytes behind it. LayOut drives this: it places the stream's
 * sections from the parsed record and leaves the rest to TrailingParts, which peels tags off the
 * end of the file and, where the stream's end is known, also looks forward from there. An APEv2
 * tag whose size fits is read down to its item keys, so that what it declares can be compared with
 * what its bytes hold. PrintLayout and LayoutJson only render the finished layout and read
 * nothing.
 */
#include "tools/apedemux/file_layout.h"

#include <algorithm>
#include <cstring>

#include "ape/byte_reader.h"

namespace {

constexpr uint64_t kId3v1Size = 128;
constexpr uint64_t kApeTagFooterSize = 32;
// The two flag bits answer different questions: bit 31 says that the tag has a header at all, bit
// 29 that this very block is the header and not the footer.
constexpr uint32_t kApeTagHasHeader = 1u << 31;
constexpr uint32_t kApeTagIsHeader = 1u << 29;

struct ApeTagBlock {  // a 32-byte "APETAGEX" header or footer
  uint32_t version;
  uint32_t size;  // items and footer, without the header
  uint32_t items;
  uint32_t flags;
};

std::optional<ApeTagBlock> ReadApeTagBlock(FileStream& file, uint64_t at) {
  uint8_t b[kApeTagFooterSize];
  // A read cut short by the end of the file counts as no block, so callers may probe an offset
  // without checking first that 32 bytes follow it.
  if (file.ReadAt(at, b, sizeof b) != sizeof b || std::memcmp(b, "APETAGEX", 8) != 0) return std::nullopt;
  return ApeTagBlock{LoadU32LE(b + 8), LoadU32LE(b + 12), LoadU32LE(b + 16), LoadU32LE(b + 20)};
}

// The items of a tag as its bytes hold them, read from |from| up to |to| (the
// footer): their keys, and whether they agree with the item count and the
// size that the footer declares.
struct ApeTagItems {
  // Holds the items found, which may be fewer or more than the footer declares.
  std::vector<std::string> keys;
  std::string disagreement;  // empty when the items fill the tag exactly
};

// Up to |limit| items from |at| on, each a 4-byte value size, 4 bytes of
// flags, a key ended by a 0 byte, then the value, none past |to|.
struct ItemScan {
  // After an overrun the keys include the overrunning item, while end stays where the item before
  // it ended.
  std::vector<std::string> keys;
  uint64_t end = 0;      // where the last whole item ends
  bool overrun = false;  // the last key's value runs past |to|
};

// Walks the items one by one with a fresh read for each, since a value's length is known only from
// its item's head. A value size of 4 with the key "Year" at byte 100 puts the value at 100 + 8 + 4
// + 1 = 113 and the next item at 117. The scan stops without an error on anything that is no item;
// the caller learns of it by comparing the number of keys and end with what it expected.
ItemScan ScanApeTagItems(FileStream& file, uint64_t at, uint64_t to, uint64_t limit) {
  ItemScan scan;
  scan.end = at;
  // More than 8 bytes must be left because even an item with an empty key needs the 0 byte after
  // its two 4-byte fields. Testing at <= to first keeps the unsigned subtraction from wrapping.
  while (scan.keys.size() < limit && at <= to && to - at > 8) {
    // Room for the two fields and 256 bytes of key with its 0 byte, so a key longer than 255 bytes
    // ends the scan as one without an end.
    uint8_t head[8 + 256];
    const size_t got = file.ReadAt(at, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, to - at)));
    if (got <= 8) break;
    const uint32_t valueSize = LoadU32LE(head);
    size_t n = 0;
    while (8 + n < got && head[8 + n] != 0) ++n;
    if (8 + n == got) break;  // no end to the key
    // The key is kept before its value is checked, so that the message about an overrun can name
    // the item.
    scan.keys.emplace_back(reinterpret_cast<const char*>(head + 8), n);
    at += 8 + n + 1;
    // Compared as a remainder, not as at + valueSize. The key and its 0 byte were read from before
    // |to|, so |at| cannot have passed it here.
    if (valueSize > to - at) {
      scan.overrun = true;
      break;
    }
    at += valueSize;
    scan.end = at;
  }
  return scan;
}

// Scans the declared number of items first and judges by where that scan stopped. The tests go
// from the most specific finding to the least: a value past the footer, too few items, then bytes
// left over. A count of 0 reads nothing and agrees only when |from| equals |to|.
ApeTagItems ReadApeTagItems(FileStream& file, uint64_t from, uint64_t to, uint32_t count) {
  ApeTagItems items;
  const ItemScan counted = ScanApeTagItems(file, from, to, count);
  items.keys = counted.keys;
  const std::string declared = Counted(count, "item", "items");
  if (counted.overrun) {
    // back() is valid here: an overrun is set only after a key was added.
    items.disagreement = "the APEv2 tag's item " + std::to_string(items.keys.size()) + " (" + items.keys.back() +
                         ") runs past its footer at byte " + std::to_string(to);
  } else if (items.keys.size() < count) {
    items.disagreement = "the APEv2 tag declares " + declared + ", its bytes hold " + std::to_string(items.keys.size());
  } else if (counted.end != to) {
    // More bytes than the items counted: more items, or bytes that are none.
    const ItemScan rest = ScanApeTagItems(file, counted.end, to, UINT64_MAX);
    if (!rest.overrun && rest.end == to) {
      items.keys.insert(items.keys.end(), rest.keys.begin(), rest.keys.end());
      items.disagreement = "the APEv2 tag declares " + declared + ", its bytes hold " + std::to_string(items.keys.size());
    } else {
      items.disagreement = "the APEv2 tag's " + declared + " end at byte " + std::to_string(counted.end) + ", " +
                           std::to_string(to - counted.end) + " bytes before its footer (byte " + std::to_string(to) +
                           ")";
    }
  }
  return items;
}

std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) out += (out.empty() ? "" : ", ") + k;
  return out;
}

// Leaves note, problem and missing for the caller to fill. The details start as an empty object,
// so a part without any still adds no fields in LayoutJson.
LayoutPart Part(const char* id, const char* name, uint64_t offset, uint64_t size) {
  LayoutPart p;
  p.id = id;
  p.name = name;
  p.offset = offset;
  p.size = size;
  p.details = Json::object();
  return p;
}

// The tag from |start| to |end| (its footer's end), of the items its header
// or footer |t| declares. With |paired|, the tag has both: |other| is what
// lies at |otherAt|, where the tag's other end should be.
LayoutPart ApeTagPart(FileStream& file, uint64_t start, uint64_t itemsStart, uint64_t end, const ApeTagBlock& t,
                      bool paired, const std::optional<ApeTagBlock>& other, uint64_t otherAt) {
  LayoutPart p = Part("apev2", "APEv2 tag", start, end - start);
  // The items end where the footer begins, whichever end |t| was read from, so the footer's own 32
  // bytes are never scanned as an item.
  const ApeTagItems items = ReadApeTagItems(file, itemsStart, end - kApeTagFooterSize, t.items);
  const std::vector<std::string>& keys = items.keys;
  const bool isHeader = (t.flags & kApeTagIsHeader) != 0;
  const char* self = isHeader ? "header" : "footer";
  const char* pair = isHeader ? "footer" : "header";
  const uint64_t selfAt = isHeader ? start : end - kApeTagFooterSize;
  // One problem is kept for a tag, and a missing or differing other end goes before a disagreement
  // of the items. The other block must carry the opposite header bit: a second header where the
  // footer should be counts as not there.
  if (!paired) {
    p.problem = items.disagreement;
  } else if (!other || ((other->flags & kApeTagIsHeader) != 0) == isHeader) {
    p.problem = std::string("the APEv2 ") + self + " at byte " + std::to_string(selfAt) + " declares a " + pair +
                " at byte " + std::to_string(otherAt) + ", which is not there";
  } else if (other->size != t.size || other->items != t.items) {
    p.problem = std::string("the APEv2 tag's header and footer disagree: the ") + self + " at byte " +
                std::to_string(selfAt) + " declares " + std::to_string(t.size) + " bytes and " +
                Counted(t.items, "item", "items") + ", the " + pair + " at byte " + std::to_string(otherAt) + " " +
                std::to_string(other->size) + " bytes and " + Counted(other->items, "item", "items");
  } else {
    p.problem = items.disagreement;
  }
  // Version and item count come from |t| alone, even when the other end differs, while the keys
  // are those the bytes hold; the two can therefore disagree in one part.
  p.note = "version " + std::to_string(t.version) + ", " + Counted(t.items, "item", "items");
  if (!keys.empty()) p.note += ": " + JoinKeys(keys);
  p.details["version"] = t.version;
  p.details["items"] = t.items;
  p.details["keys"] = keys;
  return p;
}

// A tag's 32-byte header or footer at |at| whose size cannot be: less than
// the footer it counts, or more than the bytes from |floor| on hold.
LayoutPart UnfitApeTagBlock(uint64_t at, const ApeTagBlock& t, uint64_t floor, uint64_t room) {
  const bool isHeader = (t.flags & kApeTagIsHeader) != 0;
  // The part covers the block's 32 bytes only, since its size cannot tell where the tag would
  // start or end. TrailingParts likewise steps over just these bytes and goes on from there.
  LayoutPart p = Part("apev2", "APEv2 tag", at, kApeTagFooterSize);
  const std::string what = std::string("the APEv2 ") + (isHeader ? "header" : "footer") + " at byte " +
                           std::to_string(at) + " declares a size of " + Counted(t.size, "byte", "bytes");
  if (t.size < kApeTagFooterSize) {
    p.problem = what + ", less than the 32 of the footer itself";
  } else {
    p.problem = what + ", more than the " + Counted(room, "byte", "bytes") + " from byte " + std::to_string(floor) +
                " hold";
  }
  p.note = "the size does not fit: the tag is not read";
  p.details["version"] = t.version;
  p.details["items"] = t.items;
  p.details["keys"] = std::vector<std::string>{};
  return p;
}

bool IsApeTagFooterAt(FileStream& file, uint64_t at) {
  const std::optional<ApeTagBlock> f = ReadApeTagBlock(file, at);
  return f && (f->flags & kApeTagIsHeader) == 0;
}

// The start of an ID3v1 tag that the file cuts short, in its last 127 bytes
// before |end|: "TAG" right where the stream ends (|floor|, when
// |streamEnds|) or right after an APEv2 footer.
std::optional<uint64_t> CutId3v1Start(FileStream& file, uint64_t floor, uint64_t end, bool streamEnds) {
  // Looks at 127 bytes at most, because a tag with all its 128 bytes is found by the caller's own
  // test. The caller passes an end above |floor|, which also bounds the search so that it never
  // reaches into the stream.
  const uint64_t from = end - std::min<uint64_t>(end - floor, kId3v1Size - 1);
  uint8_t b[kId3v1Size];
  const size_t got = file.ReadAt(from, b, static_cast<size_t>(end - from));
  for (size_t i = 0; i + 3 <= got; ++i) {
    // These three letters can turn up by chance, so a match that is not in one of the two expected
    // places is passed over and the search goes on.
    if (std::memcmp(b + i, "TAG", 3) != 0) continue;
    const uint64_t at = from + i;
    // The comparison with |floor| comes first: it keeps the subtraction from reaching back before
    // |floor| for a footer.
    const bool afterFooter = at >= floor + kApeTagFooterSize && IsApeTagFooterAt(file, at - kApeTagFooterSize);
    if ((streamEnds && at == floor) || afterFooter) return at;
  }
  return std::nullopt;
}

// The tags and other bytes from |floor| to the end of the file; returns where
// the first of them starts (the end of the file when there are none). With
// |streamEnds|, the stream ends at |floor|: a tag there may start with its
// header, and bytes that are no tag are other bytes.
uint64_t TrailingParts(FileStream& file, uint64_t floor, bool streamEnds, std::vector<LayoutPart>* out) {
  std::vector<LayoutPart> found;
  const uint64_t fileEnd = file.size();
  uint64_t end = fileEnd;
  // A tag that starts with its header and that the file cuts short.
  const std::optional<ApeTagBlock> first =
      streamEnds && end >= floor + kApeTagFooterSize ? ReadApeTagBlock(file, floor) : std::nullopt;
  // A size below 32 cannot even count the footer, so such a header is not taken for a cut tag
  // here; it is left to the forward look further down, which reports it as unfit.
  const bool firstIsHeader = first && (first->flags & kApeTagIsHeader) != 0 && first->size >= kApeTagFooterSize;
  if (firstIsHeader && floor + kApeTagFooterSize + first->size > fileEnd) {
    // The declared size leaves the header out, so its 32 bytes are added. With the header at byte
    // 1000, a size of 500 and a file of 1400 bytes, 532 bytes are declared and 132 are missing.
    const uint64_t declared = kApeTagFooterSize + first->size;
    LayoutPart p = Part("apev2", "APEv2 tag", floor, declared);
    p.missing = floor + declared - fileEnd;
    p.problem = "the APEv2 tag at byte " + std::to_string(floor) + " is cut at byte " + std::to_string(fileEnd) +
                " (declared " + Counted(declared, "byte", "bytes") + ")";
    p.note = std::to_string(p.missing) + " bytes missing: the file ends at byte " + std::to_string(fileEnd);
    p.details["version"] = first->version;
    p.details["items"] = first->items;
    p.details["keys"] = std::vector<std::string>{};
    out->push_back(p);
    // The cut tag claims every byte up to the end of the file, so nothing is left to look for
    // behind it.
    return floor;
  }
  uint8_t tag[3];
  // The ID3v1 tag is looked for first because it takes the last 128 bytes of a file, with an APEv2
  // tag in front of it. Taking it off |end| puts the APEv2 footer, if there is one, right before
  // |end|.
  if (end >= floor + kId3v1Size && file.ReadAt(end - kId3v1Size, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0) {
    end -= kId3v1Size;
    found.push_back(Part("id3v1", "ID3v1 tag", end, kId3v1Size));
  } else if (const std::optional<uint64_t> cut =
                 end > floor ? CutId3v1Start(file, floor, end, streamEnds) : std::nullopt) {
    LayoutPart p = Part("id3v1", "ID3v1 tag", *cut, kId3v1Size);
    // The part keeps the full 128 bytes as its size and says how many the file lacks: a tag
    // starting 50 bytes before the end misses 78.
    p.missing = kId3v1Size - (end - *cut);
    p.problem = "the ID3v1 tag at byte " + std::to_string(*cut) + " is cut: the file ends " +
                std::to_string(end - *cut) + " bytes into its 128";
    p.note = std::to_string(p.missing) + " bytes missing: the file ends at byte " + std::to_string(end);
    found.push_back(p);
    end = *cut;
  }
  if (end >= floor + kApeTagFooterSize) {
    const uint64_t at = end - kApeTagFooterSize;
    const std::optional<ApeTagBlock> f = ReadApeTagBlock(file, at);
    if (f && (f->flags & kApeTagIsHeader) == 0) {
      const uint64_t header = (f->flags & kApeTagHasHeader) != 0 ? kApeTagFooterSize : 0;
      // The header's 32 bytes are added because the size leaves them out; this also keeps both
      // subtractions below from going under |floor|. With |end| at 5000, a size of 1000 and a
      // header, the items start at 4000 and the tag at 3968.
      if (f->size < kApeTagFooterSize || end - floor < f->size + header) {
        found.push_back(UnfitApeTagBlock(at, *f, floor, end - floor));
        end = at;
      } else {
        const uint64_t itemsStart = end - f->size;
        const uint64_t start = itemsStart - header;
        const std::optional<ApeTagBlock> h = header != 0 ? ReadApeTagBlock(file, start) : std::nullopt;
        found.push_back(ApeTagPart(file, start, itemsStart, end, *f, header != 0, h, start));
        end = start;
      }
    }
  }
  // A tag with a header right behind the stream, and other bytes after it.
  if (streamEnds && end >= floor + kApeTagFooterSize) {
    // The header is weighed again because |end| may have moved down since the first look. A tag
    // already taken by its footer has brought |end| down to its start, so it is not added twice. A
    // header whose tag no longer fits before |end| leaves |floor| alone, and its bytes become
    // other bytes.
    const std::optional<ApeTagBlock> h = ReadApeTagBlock(file, floor);
    if (h && (h->flags & kApeTagIsHeader) != 0) {
      if (h->size < kApeTagFooterSize) {
        found.push_back(UnfitApeTagBlock(floor, *h, floor, end - floor));
        floor += kApeTagFooterSize;
      } else if (h->size <= end - floor - kApeTagFooterSize) {
        const uint64_t tagEnd = floor + kApeTagFooterSize + h->size;
        const uint64_t footerAt = tagEnd - kApeTagFooterSize;
        found.push_back(ApeTagPart(file, floor, floor + kApeTagFooterSize, tagEnd, *h, true,
                                   ReadApeTagBlock(file, footerAt), footerAt));
        floor = tagEnd;
      }
    }
  }
  // What lies between the two ends now was claimed by neither search. When the stream's end is
  // unknown these bytes may be frames, so they are left to the caller.
  if (streamEnds && end > floor) {
    LayoutPart p = Part("otherBytes", "other bytes", floor, end - floor);
    p.note = "neither stream nor tag";
    found.push_back(p);
  }
  // Parts were added from the back of the file and then from the front, so they need sorting, both
  // for the layout's order and for front() below to be the lowest offset.
  std::sort(found.begin(), found.end(), [](const LayoutPart& a, const LayoutPart& b) { return a.offset < b.offset; });
  out->insert(out->end(), found.begin(), found.end());
  return found.empty() ? file.size() : found.front().offset;
}

}  // namespace

std::optional<uint64_t> Id3v2TagSize(FileStream& file) {
  uint8_t h[10];
  if (file.ReadAt(0, h, sizeof h) != sizeof h || std::memcmp(h, "ID3", 3) != 0) return std::nullopt;
  // The ID3v2 header allows no version byte of 0xFF and no size byte with its top bit set; the
  // test keeps other data that starts with "ID3" from being taken for a tag.
  if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return std::nullopt;
  // Each size byte carries 7 bits, so the bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257. The size leaves
  // out the 10-byte header and, where flag 0x10 announces one, the 10-byte footer: 267 bytes in
  // all, or 277 with a footer.
  const uint64_t body = static_cast<uint64_t>(h[6]) << 21 | static_cast<uint64_t>(h[7]) << 14 |
                        static_cast<uint64_t>(h[8]) << 7 | h[9];
  const uint64_t footer = (h[5] & 0x10) != 0 ? 10 : 0;
  return 10 + body + footer;
}

// A null |info| stands for a stream that did not parse: the layout then has tags only. Otherwise
// the sections are placed in one of two ways by version, and only the new layout sets declaredEnd
// and truncatedBy.
FileLayout LayOut(const StreamView& view, const APEStreamInfo* info) {
  FileStream& file = view.file();
  FileLayout layout;
  layout.fileSize = file.size();
  const uint64_t base = view.base();
  if (const std::optional<uint64_t> id3 = Id3v2TagSize(file)) {
    layout.id3v2Size = *id3;
    LayoutPart p = Part("id3v2", "ID3v2 tag", 0, *id3);
    if (base == *id3 && info != nullptr) {
      p.note = "the module plays no file with a tag in front; stripped of it, this file plays";
    } else {
      p.note = "the module plays no file with a tag in front; the stream behind it does not parse either";
    }
    p.details["strippedPlays"] = base == *id3 && info != nullptr;
    layout.parts.push_back(p);
  }
  if (info == nullptr) {
    // An ID3v2 tag may declare more bytes than the file has, so the start of the search is held to
    // the file's size.
    TrailingParts(file, std::min(layout.id3v2Size, file.size()), false, &layout.parts);
    return layout;
  }
  const APEStreamInfo& s = *info;
  // The record counts from the start of the stream; adding the base turns its positions into
  // offsets in the file, past a tag in front.
  const uint64_t first = base + s.firstFramePosition;
  std::vector<LayoutPart> stream;
  if (s.version >= kFirstNewLayoutVersion) {
    // Each section starts where the one before it ends, so the offsets are sums of the declared
    // lengths and not checked against the file until the loop below.
    const uint64_t d = base, h = d + s.descriptorLength, t = h + s.headerLength, hd = t + s.seekTableLength;
    stream.push_back(Part("descriptor", "descriptor", d, s.descriptorLength));
    stream.push_back(Part("header", "header", h, s.headerLength));
    stream.push_back(Part("seekTable", "seek table", t, s.seekTableLength));
    stream.push_back(Part("headerData", "header data", hd, s.headerDataLength));
    const uint64_t length = APEFrameDataLength(s);
    // The lengths come from the file, so both sums stop at the largest 64-bit value instead of
    // wrapping to a small offset that would look like an end inside the file.
    const uint64_t frameEnd = length <= UINT64_MAX - first ? first + length : UINT64_MAX;
    stream.push_back(Part("frameData", "frame data", first, frameEnd - first));
    const uint64_t end = frameEnd <= UINT64_MAX - s.terminatingDataLength ? frameEnd + s.terminatingDataLength
                                                                           : UINT64_MAX;
    stream.push_back(Part("terminatingData", "terminating data", frameEnd, end - frameEnd));
    layout.declaredEnd = end;
    if (end > file.size()) layout.truncatedBy = end - file.size();
    for (LayoutPart& p : stream) {
      const uint64_t partEnd = p.offset + p.size;
      if (partEnd > file.size() && p.size > 0) {
        // A part that starts past the end of the file is missing whole, hence the minimum. In a
        // file of 1000 bytes, 200 bytes at 900 miss 100, while 50 bytes at 1100 miss 50 and not
        // 150.
        p.missing = std::min(p.size, partEnd - file.size());
        p.note = std::to_string(p.missing) + " bytes missing: the file ends at byte " + std::to_string(file.size());
      }
    }
    layout.parts.insert(layout.parts.end(), stream.begin(), stream.end());
    if (end < file.size()) TrailingParts(file, end, true, &layout.parts);
    return layout;
  }
  // The old layout records no frame data length: the frames run up to the
  // terminating data, which ends where the tags begin.
  const bool seekTableFirst = (s.formatFlags & kFlagNoHeaderDataSkip) != 0;
  const uint64_t h = base, after = h + s.headerLength;
  stream.push_back(Part("header", "header", h, s.headerLength));
  if (seekTableFirst) {
    stream.push_back(Part("seekTable", "seek table", after, s.seekTableLength));
    stream.push_back(Part("headerData", "header data", after + s.seekTableLength, s.headerDataLength));
  } else {
    stream.push_back(Part("headerData", "header data", after, s.headerDataLength));
    stream.push_back(Part("seekTable", "seek table", after + s.headerDataLength, s.seekTableLength));
  }
  std::vector<LayoutPart> trailing;
  // The tags are looked for before the frames are placed, because their start is what ends the
  // stream here. A first frame past the end of the file skips the search and leaves tagsStart
  // below |first|.
  const uint64_t tagsStart = first <= file.size() ? TrailingParts(file, first, false, &trailing) : file.size();
  // The terminating data gets no more than the room between the first frame and the tags. With
  // frames from 1000, tags at 5000 and 44 bytes of terminating data, the frames end at 4956. When
  // tagsStart is below |first|, both parts come out empty at |first| instead of wrapping.
  const uint64_t terminating = std::min<uint64_t>(s.terminatingDataLength, tagsStart > first ? tagsStart - first : 0);
  const uint64_t frameEnd = std::max(first, tagsStart - terminating);
  stream.push_back(Part("frameData", "frame data", first, frameEnd - first));
  stream.push_back(Part("terminatingData", "terminating data", frameEnd, terminating));
  stream.back().note = "the old layout records no frame data length: the frames run up to here";
  layout.parts.insert(layout.parts.end(), stream.begin(), stream.end());
  layout.parts.insert(layout.parts.end(), trailing.begin(), trailing.end());
  return layout;
}

std::string TruncationText(const FileLayout& layout) {
  // Needs declaredEnd to be set, which holds whenever LayOut made truncatedBy nonzero.
  return "the file is truncated: it ends " + Counted(layout.truncatedBy, "byte", "bytes") +
         " before the stream's declared end (byte " + std::to_string(*layout.declaredEnd) + ")";
}

void PrintLayout(const FileLayout& layout, const std::string& indent) {
  Table table({"part", "offset", "bytes", ""});
  table.LeftAlign(0);
  table.LeftAlign(3);
  // A part's size is the declared one, even where bytes are missing; the note tells of those. Its
  // problem is not shown in this table.
  for (const LayoutPart& p : layout.parts) {
    table.Add({p.name, std::to_string(p.offset), std::to_string(p.size), p.note});
  }
  table.Add({"end of file", std::to_string(layout.fileSize), "", ""});
  table.Print(indent);
}

Json LayoutJson(const FileLayout& layout) {
  Json j;
  j["fileBytes"] = layout.fileSize;
  Json parts = Json::array();
  for (const LayoutPart& p : layout.parts) {
    Json part;
    part["part"] = p.id;
    part["offsetBytes"] = p.offset;
    part["sizeBytes"] = p.size;
    if (p.missing != 0) part["missingBytes"] = p.missing;
    // The details are spread into the part's own object, so a detail named like one of the fields
    // above would replace it.
    for (auto it = p.details.begin(); it != p.details.end(); ++it) part[it.key()] = it.value();
    parts.push_back(part);
  }
  j["parts"] = parts;
  // The key is present in either case: null means that the layout has no declared end, as with the
  // old layout or a stream that did not parse.
  if (layout.declaredEnd) {
    j["declaredEndBytes"] = *layout.declaredEnd;
  } else {
    j["declaredEndBytes"] = nullptr;
  }
  j["truncatedBytes"] = layout.truncatedBy;
  return j;
}
