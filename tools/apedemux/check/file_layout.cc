#include "tools/apedemux/check/file_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "ape/byte_reader.h"
#include "ape/parse.h"

namespace {

constexpr uint64_t kId3v1Size = 128;
constexpr uint64_t kApeTagFooterSize = 32;
constexpr uint32_t kApeTagHasHeader = 1u << 31;
constexpr uint32_t kApeTagIsHeader = 1u << 29;

struct ApeTagEnd {  // either end of a tag: its 32-byte "APETAGEX" header or footer
  uint32_t version;
  uint32_t size;  // items and footer, without the header
  uint32_t items;
  uint32_t flags;
};

std::optional<ApeTagEnd> ReadApeTagEnd(FileStream& file, uint64_t at) {
  uint8_t b[kApeTagFooterSize];
  if (file.ReadAt(at, b, sizeof b) != sizeof b || std::memcmp(b, "APETAGEX", 8) != 0) return std::nullopt;
  return ApeTagEnd{LoadU32LE(b + 8), LoadU32LE(b + 12), LoadU32LE(b + 16), LoadU32LE(b + 20)};
}

// Items read one after another, each a 4-byte value size, 4 bytes of
// flags, a key ended by a 0 byte, then the value: all of them counted, the
// first kTagItemsKept kept.
struct ItemScan {
  std::vector<ApeTagItem> kept;
  uint64_t count = 0;    // the items read, the last one's value whole or not
  uint64_t end = 0;      // where the last whole item ends, and the next one is read
  bool overrun = false;  // the last item's value runs past the bytes scanned
  std::string lastKey;   // the last item's
};

// The item whose head starts at |at|: its sizes, flags and key; none when
// its key does not end before |to|.
std::optional<ApeTagItem> ReadItemHead(FileStream& file, uint64_t at, uint64_t to) {
  if (at > to || to - at <= 8) return std::nullopt;
  uint8_t head[8 + 256];
  const size_t got = file.ReadAt(at, head, static_cast<size_t>(std::min<uint64_t>(sizeof head, to - at)));
  if (got <= 8) return std::nullopt;
  ApeTagItem item;
  item.valueBytes = LoadU32LE(head);
  item.flags = LoadU32LE(head + 4);
  size_t n = 0;
  while (8 + n < got && head[8 + n] != 0) ++n;
  if (8 + n == got) return std::nullopt;  // no end to the key
  item.key.assign(reinterpret_cast<const char*>(head + 8), n);
  item.valueAt = at + 8 + n + 1;
  return item;
}

// Up to |limit| more items into |scan|, from its end on, none past |to|.
void ScanApeTagItems(FileStream& file, uint64_t to, uint64_t limit, ItemScan* scan) {
  for (uint64_t read = 0; read < limit; ++read) {
    std::optional<ApeTagItem> item = ReadItemHead(file, scan->end, to);
    if (!item) return;
    ++scan->count;
    const uint64_t valueAt = item->valueAt;
    const uint32_t valueBytes = item->valueBytes;
    scan->lastKey = item->key;
    if (scan->kept.size() < kTagItemsKept) scan->kept.push_back(std::move(*item));
    if (valueBytes > to - valueAt) {
      scan->overrun = true;
      return;
    }
    scan->end = valueAt + valueBytes;
  }
}

// The items of a tag as its bytes hold them, read from |from| up to |to| (the
// footer), and whether they disagree with the item count and the size that
// the footer declares.
struct ApeTagItems {
  std::vector<ApeTagItem> items;  // the first kTagItemsKept
  uint64_t count = 0;
  std::optional<TagProblem> disagreement;  // none when the items fill the tag exactly
};

ApeTagItems ReadApeTagItems(FileStream& file, uint64_t from, uint64_t to, uint32_t count) {
  ApeTagItems read;
  ItemScan counted;
  counted.end = from;
  ScanApeTagItems(file, to, count, &counted);
  TagProblem p;
  p.declaredItems = count;
  p.otherAt = to;
  if (counted.overrun) {
    p.code = TagProblemCode::kItemPastFooter;
    p.item = counted.count;
    p.key = counted.lastKey;
    read.disagreement = p;
  } else if (counted.count < count) {
    p.code = TagProblemCode::kItemCount;
    p.otherItems = counted.count;
    read.disagreement = p;
  } else if (counted.end != to) {
    // More bytes than the items counted: more items, or bytes that are none.
    ItemScan rest = counted;
    ScanApeTagItems(file, to, UINT64_MAX, &rest);
    if (!rest.overrun && rest.end == to) {
      counted = std::move(rest);
      p.code = TagProblemCode::kItemCount;
      p.otherItems = counted.count;
    } else {
      p.code = TagProblemCode::kItemsEndEarly;
      p.at = counted.end;
    }
    read.disagreement = p;
  }
  read.items = std::move(counted.kept);
  read.count = counted.count;
  return read;
}

ImageType ImageTypeOf(const uint8_t* b, size_t n) {
  const auto starts = [&](const char* signature, size_t length) {
    return n >= length && std::memcmp(b, signature, length) == 0;
  };
  if (starts("\xFF\xD8\xFF", 3)) return ImageType::kJpeg;
  if (starts("\x89PNG\r\n\x1A\n", 8)) return ImageType::kPng;
  if (starts("GIF8", 4)) return ImageType::kGif;
  if (starts("BM", 2)) return ImageType::kBmp;
  if (starts("RIFF", 4) && n >= 12 && std::memcmp(b + 8, "WEBP", 4) == 0) return ImageType::kWebp;
  return ImageType::kUnknown;
}

// "Cover Art (Front)", "Cover Art (Back)", ...: keys are compared without
// regard to ASCII case.
bool IsCoverKey(const std::string& key) {
  static constexpr char kPrefix[] = "cover art";
  if (key.size() < sizeof kPrefix - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kPrefix; ++i) {
    const char c = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// The values of |items|, none read past |to| (the footer): a text or link
// value up to kTagTextLimit bytes, a cover's description and the first
// bytes of its image.
void ReadItemValues(FileStream& file, uint64_t to, std::vector<ApeTagItem>* items) {
  constexpr size_t kImageSignature = 12;
  for (ApeTagItem& item : *items) {
    item.valueRead = true;
    const uint64_t held = item.valueAt < to ? std::min<uint64_t>(item.valueBytes, to - item.valueAt) : 0;
    const ApeItemType type = TypeOf(item);
    if (type == ApeItemType::kText || type == ApeItemType::kLink) {
      item.text.resize(static_cast<size_t>(std::min<uint64_t>(held, kTagTextLimit)));
      item.text.resize(file.ReadAt(item.valueAt, reinterpret_cast<uint8_t*>(item.text.data()), item.text.size()));
    } else if (type == ApeItemType::kBinary && IsCoverKey(item.key)) {
      std::vector<uint8_t> head(
          static_cast<size_t>(std::min<uint64_t>(held, kCoverDescriptionLimit + 1 + kImageSignature)));
      head.resize(file.ReadAt(item.valueAt, head.data(), head.size()));
      const auto nul = std::find(head.begin(), head.end(), uint8_t{0});
      if (nul == head.end() || nul - head.begin() > static_cast<ptrdiff_t>(kCoverDescriptionLimit)) continue;
      ApeCover cover;
      cover.description.assign(head.begin(), nul);
      const size_t image = static_cast<size_t>(nul - head.begin()) + 1;
      cover.image = ImageTypeOf(head.data() + image, head.size() - image);
      item.cover = cover;
    }
  }
}

// A field of |n| bytes: up to its first 0 byte, without trailing spaces.
std::string Id3v1Text(const uint8_t* b, size_t n) {
  size_t length = static_cast<size_t>(std::find(b, b + n, uint8_t{0}) - b);
  while (length > 0 && b[length - 1] == ' ') --length;
  return std::string(reinterpret_cast<const char*>(b), length);
}

// The fields of the ID3v1 tag at |at|: "TAG", 30 bytes of title, 30 of
// artist, 30 of album, 4 of year, 30 of comment (of which the last two are
// a 0 and the track, when the track is given), 1 of genre.
Id3v1Fields ReadId3v1(FileStream& file, uint64_t at) {
  uint8_t b[kId3v1Size] = {};
  b[kId3v1Size - 1] = 255;  // a tag cut before its genre has none
  file.ReadAt(at, b, static_cast<size_t>(std::min<uint64_t>(kId3v1Size, file.size() - at)));
  Id3v1Fields f;
  f.title = Id3v1Text(b + 3, 30);
  f.artist = Id3v1Text(b + 33, 30);
  f.album = Id3v1Text(b + 63, 30);
  f.year = Id3v1Text(b + 93, 4);
  const uint8_t* comment = b + 97;
  const bool hasTrack = comment[28] == 0 && comment[29] != 0;
  f.comment = Id3v1Text(comment, hasTrack ? 28 : 30);
  if (hasTrack) f.track = comment[29];
  f.genre = b[127];
  return f;
}

LayoutPart Part(PartKind kind, uint64_t offset, uint64_t size) {
  LayoutPart p;
  p.kind = kind;
  p.offset = offset;
  p.size = size;
  return p;
}

ApeTagFacts TagFacts(ApeTagRead read, const ApeTagEnd& t) {
  ApeTagFacts facts;
  facts.read = read;
  facts.version = t.version;
  facts.declaredItems = t.items;
  return facts;
}

bool IsHeader(const ApeTagEnd& t) { return (t.flags & kApeTagIsHeader) != 0; }

// What is wrong with the ends of a tag, |t| at |at| the one read first:
// with |paired|, the tag has both, and |other| is what lies at |otherAt|,
// where its other end should be. None when they agree and the version is
// one of the two there are; then the items are the tag's to judge.
std::optional<TagProblem> EndsProblem(const ApeTagEnd& t, uint64_t at, bool paired,
                                      const std::optional<ApeTagEnd>& other, uint64_t otherAt) {
  TagProblem p;
  p.inHeader = IsHeader(t);
  p.at = at;
  p.otherAt = otherAt;
  p.declaredVersion = t.version;
  if (paired) {
    if (!other || IsHeader(*other) == IsHeader(t)) {
      p.code = TagProblemCode::kOtherEndMissing;
      return p;
    }
    const ApeTagEnd& footer = IsHeader(t) ? *other : t;
    if ((footer.flags & kApeTagHasHeader) == 0) {
      // Told from the footer, which declares the header away.
      p.code = TagProblemCode::kHeaderUndeclared;
      p.inHeader = false;
      p.at = IsHeader(t) ? otherAt : at;
      p.otherAt = IsHeader(t) ? at : otherAt;
      return p;
    }
    p.declaredBytes = t.size;
    p.declaredItems = t.items;
    p.otherBytes = other->size;
    p.otherItems = other->items;
    p.declaredFlags = t.flags & ~kApeTagIsHeader;
    p.otherFlags = other->flags & ~kApeTagIsHeader;
    p.otherVersion = other->version;
    if (other->size != t.size || other->items != t.items) {
      p.code = TagProblemCode::kEndsDisagree;
      return p;
    }
    if (p.declaredFlags != p.otherFlags) {
      p.code = TagProblemCode::kFlagsDisagree;
      return p;
    }
    if (other->version != t.version) {
      p.code = TagProblemCode::kVersionsDisagree;
      return p;
    }
  }
  if (t.version != 1000 && t.version != 2000) {
    p.code = TagProblemCode::kVersionUnknown;
    return p;
  }
  return std::nullopt;
}

// The tag from |start| to |end| (its footer's end), of the items its header
// or footer |t| declares. With |paired|, the tag has both: |other| is what
// lies at |otherAt|, where the tag's other end should be.
LayoutPart ApeTagPart(FileStream& file, uint64_t start, uint64_t itemsStart, uint64_t end, const ApeTagEnd& t,
                      bool paired, const std::optional<ApeTagEnd>& other, uint64_t otherAt, TagValues values) {
  LayoutPart p = Part(PartKind::kApeV2, start, end - start);
  ApeTagItems read = ReadApeTagItems(file, itemsStart, end - kApeTagFooterSize, t.items);
  if (values == TagValues::kRead) ReadItemValues(file, end - kApeTagFooterSize, &read.items);
  const uint64_t at = IsHeader(t) ? start : end - kApeTagFooterSize;
  const std::optional<TagProblem> ends = EndsProblem(t, at, paired, other, otherAt);
  p.problem = ends ? ends : read.disagreement;
  p.apeTag = TagFacts(ApeTagRead::kItems, t);
  p.apeTag->itemsHeld = read.count;
  p.apeTag->items = std::move(read.items);
  return p;
}

// A tag's 32-byte header or footer at |at| whose size cannot be: less than
// the footer it counts, or more than the bytes from |floor| on hold.
LayoutPart UnfitApeTagEnd(uint64_t at, const ApeTagEnd& t, uint64_t floor, uint64_t room) {
  LayoutPart p = Part(PartKind::kApeV2, at, kApeTagFooterSize);
  TagProblem problem;
  problem.inHeader = (t.flags & kApeTagIsHeader) != 0;
  problem.at = at;
  problem.declaredBytes = t.size;
  if (t.size < kApeTagFooterSize) {
    problem.code = TagProblemCode::kSizeBelowFooter;
  } else {
    problem.code = TagProblemCode::kSizePastRoom;
    problem.otherBytes = room;
    problem.otherAt = floor;
  }
  p.problem = problem;
  p.apeTag = TagFacts(ApeTagRead::kUnfit, t);
  return p;
}

bool IsApeTagFooterAt(FileStream& file, uint64_t at) {
  const std::optional<ApeTagEnd> f = ReadApeTagEnd(file, at);
  return f && (f->flags & kApeTagIsHeader) == 0;
}

// The start of an ID3v1 tag that the file cuts short, in its last 127 bytes
// before |end|: "TAG" right where the stream ends (|floor|, when
// |streamEnds|) or right after an APEv2 footer.
std::optional<uint64_t> CutId3v1Start(FileStream& file, uint64_t floor, uint64_t end, bool streamEnds) {
  const uint64_t from = end - std::min<uint64_t>(end - floor, kId3v1Size - 1);
  uint8_t b[kId3v1Size];
  const size_t got = file.ReadAt(from, b, static_cast<size_t>(end - from));
  for (size_t i = 0; i + 3 <= got; ++i) {
    if (std::memcmp(b + i, "TAG", 3) != 0) continue;
    const uint64_t at = from + i;
    const bool afterFooter = at >= floor + kApeTagFooterSize && IsApeTagFooterAt(file, at - kApeTagFooterSize);
    if ((streamEnds && at == floor) || afterFooter) return at;
  }
  return std::nullopt;
}

// A tag right where the stream ends (|floor|) that starts with its header
// and that the file cuts short.
std::optional<LayoutPart> CutApeTagPart(FileStream& file, uint64_t floor) {
  const uint64_t fileEnd = file.size();
  const std::optional<ApeTagEnd> first =
      fileEnd >= floor + kApeTagFooterSize ? ReadApeTagEnd(file, floor) : std::nullopt;
  const bool firstIsHeader = first && (first->flags & kApeTagIsHeader) != 0 && first->size >= kApeTagFooterSize;
  if (!firstIsHeader || floor + kApeTagFooterSize + first->size <= fileEnd) return std::nullopt;
  const uint64_t declared = kApeTagFooterSize + first->size;
  LayoutPart p = Part(PartKind::kApeV2, floor, declared);
  p.missing = floor + declared - fileEnd;
  TagProblem cut;
  cut.code = TagProblemCode::kApeTagCut;
  cut.inHeader = true;
  cut.at = floor;
  cut.otherAt = fileEnd;
  cut.declaredBytes = declared;
  p.problem = cut;
  p.apeTag = TagFacts(ApeTagRead::kCut, *first);
  return p;
}

// Whether the 128 bytes at |at|, the file's last, that begin with |signature|
// instead of "TAG", are an ID3v1 tag whose signature is damaged: one of its
// three letters differs, and they stand where an ID3v1 tag does, right
// after the stream (|floor|, when |streamEnds|) or right after an APEv2
// footer, and not at the end of an APEv2 tag themselves.
bool IsDamagedId3v1At(FileStream& file, const uint8_t* signature, uint64_t at, uint64_t floor, bool streamEnds) {
  const int same = (signature[0] == 'T') + (signature[1] == 'A') + (signature[2] == 'G');
  if (same != 2 || IsApeTagFooterAt(file, at + kId3v1Size - kApeTagFooterSize)) return false;
  const bool afterFooter = at >= floor + kApeTagFooterSize && IsApeTagFooterAt(file, at - kApeTagFooterSize);
  return (streamEnds && at == floor) || afterFooter;
}

// The ID3v1 tag that ends at |end|, or one that the file cuts short before
// it (see CutId3v1Start), none of it before |floor|.
std::optional<LayoutPart> Id3v1Part(FileStream& file, uint64_t floor, uint64_t end, bool streamEnds) {
  uint8_t tag[3];
  if (end >= floor + kId3v1Size && file.ReadAt(end - kId3v1Size, tag, 3) == 3) {
    if (std::memcmp(tag, "TAG", 3) == 0) return Part(PartKind::kId3v1, end - kId3v1Size, kId3v1Size);
    if (IsDamagedId3v1At(file, tag, end - kId3v1Size, floor, streamEnds)) {
      LayoutPart p = Part(PartKind::kId3v1, end - kId3v1Size, kId3v1Size);
      TagProblem problem;
      problem.code = TagProblemCode::kId3v1Signature;
      problem.at = p.offset;
      problem.key.assign(reinterpret_cast<const char*>(tag), 3);
      p.problem = problem;
      return p;
    }
  }
  const std::optional<uint64_t> cut = end > floor ? CutId3v1Start(file, floor, end, streamEnds) : std::nullopt;
  if (!cut) return std::nullopt;
  LayoutPart p = Part(PartKind::kId3v1, *cut, kId3v1Size);
  p.missing = kId3v1Size - (end - *cut);
  TagProblem problem;
  problem.code = TagProblemCode::kId3v1Cut;
  problem.at = *cut;
  problem.otherBytes = end - *cut;
  p.problem = problem;
  return p;
}

// The APEv2 tag whose footer ends at |end|, none of it before |floor|; a
// footer whose size cannot be is a part of its own 32 bytes.
std::optional<LayoutPart> ApeTagEndingAt(FileStream& file, uint64_t floor, uint64_t end, TagValues values) {
  if (end < floor + kApeTagFooterSize) return std::nullopt;
  const uint64_t at = end - kApeTagFooterSize;
  const std::optional<ApeTagEnd> f = ReadApeTagEnd(file, at);
  if (!f || (f->flags & kApeTagIsHeader) != 0) return std::nullopt;
  uint64_t header = (f->flags & kApeTagHasHeader) != 0 ? kApeTagFooterSize : 0;
  if (f->size < kApeTagFooterSize || end - floor < f->size + header) return UnfitApeTagEnd(at, *f, floor, end - floor);
  const uint64_t itemsStart = end - f->size;
  // A header right before the items is the tag's, though the footer
  // declares none (EndsProblem says so).
  if (header == 0 && itemsStart - floor >= kApeTagFooterSize) {
    const std::optional<ApeTagEnd> h = ReadApeTagEnd(file, itemsStart - kApeTagFooterSize);
    if (h && IsHeader(*h)) header = kApeTagFooterSize;
  }
  const uint64_t start = itemsStart - header;
  const std::optional<ApeTagEnd> h = header != 0 ? ReadApeTagEnd(file, start) : std::nullopt;
  return ApeTagPart(file, start, itemsStart, end, *f, header != 0, h, start, values);
}

// The APEv2 tag that starts with its header at |floor|, right behind the
// stream, and ends by |end|; a header whose size is less than a footer's is
// a part of its own 32 bytes, one whose size runs past |end| a part up to
// |end|.
std::optional<LayoutPart> ApeTagStartingAt(FileStream& file, uint64_t floor, uint64_t end, TagValues values) {
  if (end < floor + kApeTagFooterSize) return std::nullopt;
  const std::optional<ApeTagEnd> h = ReadApeTagEnd(file, floor);
  if (!h || (h->flags & kApeTagIsHeader) == 0) return std::nullopt;
  if (h->size < kApeTagFooterSize) return UnfitApeTagEnd(floor, *h, floor, end - floor);
  if (h->size > end - floor - kApeTagFooterSize) {
    // A header whose tag runs into the tags found from the end: its bytes
    // are those up to them.
    LayoutPart p = UnfitApeTagEnd(floor, *h, floor + kApeTagFooterSize, end - floor - kApeTagFooterSize);
    p.size = end - floor;
    return p;
  }
  const uint64_t tagEnd = floor + kApeTagFooterSize + h->size;
  const uint64_t footerAt = tagEnd - kApeTagFooterSize;
  return ApeTagPart(file, floor, floor + kApeTagFooterSize, tagEnd, *h, true, ReadApeTagEnd(file, footerAt), footerAt,
                    values);
}

// Whether an APE stream starts at |at|: "MAC " and a header the core reads
// whole (a descriptor too, from version 3980 on); its version then.
std::optional<uint32_t> StreamVersionAt(FileStream& file, uint64_t at) {
  uint8_t signature[4];
  if (file.ReadAt(at, signature, 4) != 4 || std::memcmp(signature, "MAC ", 4) != 0) return std::nullopt;
  StreamView view(file, at);
  APEStreamInfo info{};  // a record of the tool's own: the read makes no tables
  if (ReadAPEHeaderFields(view.AsHostStream(), &info, nullptr) != 1) return std::nullopt;
  return static_cast<uint32_t>(static_cast<uint16_t>(info.version));
}

// Whether an APEv2 item starts at |at| and ends by |to|, as a tag's item is
// laid out: flags of which only the low three bits may be set, a key of 2 to
// 255 ASCII characters from 0x20 to 0x7E ended by a 0 byte, and its value.
std::optional<ApeTagItem> ApeItemAt(FileStream& file, uint64_t at, uint64_t to) {
  std::optional<ApeTagItem> item = ReadItemHead(file, at, to);
  if (!item || (item->flags & ~uint32_t{7}) != 0 || item->key.size() < 2 || item->key.size() > 255) return std::nullopt;
  for (const char c : item->key) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  if (item->valueBytes > to - item->valueAt) return std::nullopt;
  return item;
}

// The bytes from |from|, where the stream (or a tag that starts with its
// header there) ends, to |to|, where the tags found from the end of the
// file start: no tag's ends account for them. They are another stream when
// one starts at |from|; a damaged APEv2 tag when an APEv2 header or footer
// starts at |from|, or, when no APEv2 tag was found (|apeTagFound| false),
// when an item starts at |from| or 32 bytes after it (where a header whose
// signature is gone would end); else other bytes.
LayoutPart LeftoverPart(FileStream& file, uint64_t from, uint64_t to, bool apeTagFound) {
  LayoutPart p = Part(PartKind::kOtherBytes, from, to - from);
  TagProblem problem;
  problem.at = from;
  problem.otherAt = to;
  if (const std::optional<uint32_t> version = StreamVersionAt(file, from)) {
    p.kind = PartKind::kSecondStream;
    problem.code = TagProblemCode::kSecondStream;
    problem.declaredVersion = *version;
    p.problem = problem;
    return p;
  }
  const std::optional<ApeTagEnd> stray = to - from >= kApeTagFooterSize ? ReadApeTagEnd(file, from) : std::nullopt;
  if (stray) {
    p.kind = PartKind::kApeV2;
    p.apeTag = TagFacts(ApeTagRead::kStray, *stray);
    problem.code = TagProblemCode::kStrayEnd;
    problem.inHeader = IsHeader(*stray);
    p.problem = problem;
    return p;
  }
  for (const uint64_t skip : {uint64_t{0}, kApeTagFooterSize}) {
    const std::optional<ApeTagItem> item =
        !apeTagFound && to - from > skip ? ApeItemAt(file, from + skip, to) : std::nullopt;
    if (!item) continue;
    p.kind = PartKind::kApeV2;
    p.apeTag = ApeTagFacts{};
    p.apeTag->read = ApeTagRead::kStray;
    problem.code = TagProblemCode::kItemsWithoutEnds;
    problem.key = item->key;
    p.problem = problem;
    return p;
  }
  return p;
}

// The tags and other bytes from |floor| to the end of the file; returns where
// the first of them starts (the end of the file when there are none). With
// |streamEnds|, the stream ends at |floor|: a tag there may start with its
// header, and bytes that are no tag are other bytes.
uint64_t TrailingParts(FileStream& file, uint64_t floor, bool streamEnds, TagValues values,
                       std::vector<LayoutPart>* out) {
  if (streamEnds) {
    if (const std::optional<LayoutPart> cut = CutApeTagPart(file, floor)) {
      out->push_back(*cut);
      return floor;
    }
  }
  std::vector<LayoutPart> found;
  uint64_t end = file.size();
  if (const std::optional<LayoutPart> id3v1 = Id3v1Part(file, floor, end, streamEnds)) {
    found.push_back(*id3v1);
    end = id3v1->offset;
  }
  if (const std::optional<LayoutPart> tag = ApeTagEndingAt(file, floor, end, values)) {
    found.push_back(*tag);
    end = tag->offset;
  }
  // A tag with a header right behind the stream, and other bytes after it.
  if (streamEnds) {
    if (const std::optional<LayoutPart> tag = ApeTagStartingAt(file, floor, end, values)) {
      found.push_back(*tag);
      floor = tag->offset + tag->size;
    }
    if (end > floor) {
      const bool apeTagFound = std::any_of(found.begin(), found.end(),
                                           [](const LayoutPart& p) { return p.kind == PartKind::kApeV2; });
      found.push_back(LeftoverPart(file, floor, end, apeTagFound));
    }
  }
  if (values == TagValues::kRead) {
    for (LayoutPart& p : found) {
      if (p.kind == PartKind::kId3v1) p.id3v1 = ReadId3v1(file, p.offset);
    }
  }
  std::sort(found.begin(), found.end(), [](const LayoutPart& a, const LayoutPart& b) { return a.offset < b.offset; });
  out->insert(out->end(), found.begin(), found.end());
  return found.empty() ? file.size() : found.front().offset;
}

}  // namespace

FileLayout ReadLayout(const StreamView& view, const APEStreamInfo* info, TagValues values) {
  FileStream& file = view.file();
  FileLayout layout;
  layout.fileSize = file.size();
  layout.tagValues = values == TagValues::kRead;
  const uint64_t base = view.base();
  if (const std::optional<uint64_t> id3 = Id3v2TagSize(file)) {
    layout.id3v2Size = *id3;
    LayoutPart p = Part(PartKind::kId3v2, 0, *id3);
    p.strippedPlays = base == *id3 && info != nullptr;
    layout.parts.push_back(p);
  }
  if (info == nullptr) {
    TrailingParts(file, std::min(layout.id3v2Size, file.size()), false, values, &layout.parts);
    return layout;
  }
  const APEStreamInfo& s = *info;
  const uint64_t first = base + DeclaredFirstFrame(s);
  std::vector<LayoutPart> stream;
  if (s.version >= kFirstNewLayoutVersion) {
    const uint64_t d = base, h = d + s.descriptorLength, t = h + s.headerLength, hd = t + s.seekTableLength;
    stream.push_back(Part(PartKind::kDescriptor, d, s.descriptorLength));
    stream.push_back(Part(PartKind::kHeader, h, s.headerLength));
    stream.push_back(Part(PartKind::kSeekTable, t, s.seekTableLength));
    stream.push_back(Part(PartKind::kHeaderData, hd, s.headerDataLength));
    const uint64_t length = APEFrameDataLength(s);
    const uint64_t frameEnd = length <= UINT64_MAX - first ? first + length : UINT64_MAX;
    stream.push_back(Part(PartKind::kFrameData, first, frameEnd - first));
    const uint64_t end = frameEnd <= UINT64_MAX - s.terminatingDataLength ? frameEnd + s.terminatingDataLength
                                                                           : UINT64_MAX;
    stream.push_back(Part(PartKind::kTerminatingData, frameEnd, end - frameEnd));
    layout.declaredEnd = end;
    if (end > file.size()) layout.truncatedBy = end - file.size();
    for (LayoutPart& p : stream) {
      const uint64_t partEnd = p.offset + p.size;
      if (partEnd > file.size() && p.size > 0) p.missing = std::min(p.size, partEnd - file.size());
    }
    layout.parts.insert(layout.parts.end(), stream.begin(), stream.end());
    if (end < file.size()) TrailingParts(file, end, true, values, &layout.parts);
    return layout;
  }
  // The old layout records no frame data length: the frames run up to the
  // terminating data, which ends where the tags begin.
  const bool seekTableFirst = (s.formatFlags & kFlagNoHeaderDataSkip) != 0;
  const uint64_t h = base, after = h + s.headerLength;
  stream.push_back(Part(PartKind::kHeader, h, s.headerLength));
  if (seekTableFirst) {
    stream.push_back(Part(PartKind::kSeekTable, after, s.seekTableLength));
    stream.push_back(Part(PartKind::kHeaderData, after + s.seekTableLength, s.headerDataLength));
  } else {
    stream.push_back(Part(PartKind::kHeaderData, after, s.headerDataLength));
    stream.push_back(Part(PartKind::kSeekTable, after + s.headerDataLength, s.seekTableLength));
  }
  std::vector<LayoutPart> trailing;
  const uint64_t tagsStart = first <= file.size() ? TrailingParts(file, first, false, values, &trailing) : file.size();
  const uint64_t terminating = std::min<uint64_t>(s.terminatingDataLength, tagsStart > first ? tagsStart - first : 0);
  const uint64_t frameEnd = std::max(first, tagsStart - terminating);
  stream.push_back(Part(PartKind::kFrameData, first, frameEnd - first));
  stream.push_back(Part(PartKind::kTerminatingData, frameEnd, terminating));
  layout.oldLayout = true;
  layout.parts.insert(layout.parts.end(), stream.begin(), stream.end());
  layout.parts.insert(layout.parts.end(), trailing.begin(), trailing.end());
  return layout;
}

