/*
 * Puts a file's layout and the faults of its tags into words, as text on standard output and as
 * JSON objects. The text path takes each part through PartNote or ItemValueText into a Table or
 * Fields, which is then printed; the JSON path sets out the same parts with raw values and leaves
 * their escaping to the dump. Both take a part's name from one list of words, so the two forms
 * stay in step. Text out of the file passes through ShownText before it is printed, which keeps
 * its control characters off the terminal.
 */
#include "tools/apedemux/render/layout_output.h"

#include <algorithm>

#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/table.h"

namespace {

// A part's name in the table and in JSON.
struct PartWords {
  const char* name;
  const char* key;
};

// The words for both outputs stand side by side, so a new kind of part needs one line here. A
// value outside the enumerators gets empty strings, not null pointers, because callers join the
// name to a std::string.
PartWords WordsOf(PartKind kind) {
  switch (kind) {
    case PartKind::kId3v2: return {"ID3v2 tag", "id3v2"};
    case PartKind::kDescriptor: return {"descriptor", "descriptor"};
    case PartKind::kHeader: return {"header", "header"};
    case PartKind::kSeekTable: return {"seek table", "seekTable"};
    case PartKind::kHeaderData: return {"header data", "headerData"};
    case PartKind::kFrameData: return {"frame data", "frameData"};
    case PartKind::kTerminatingData: return {"terminating data", "terminatingData"};
    case PartKind::kApeV2: return {"APEv2 tag", "apev2"};
    case PartKind::kId3v1: return {"ID3v1 tag", "id3v1"};
    case PartKind::kOtherBytes: return {"other bytes", "otherBytes"};
    case PartKind::kSecondStream: return {"second stream", "secondStream"};
  }
  return {"", ""};
}

// At most this many of a tag's keys are named on its line of the table.
constexpr size_t kKeysInLine = 16;

// "Album, Artist", or "K0, K1, ... K15 and 999984 more": the first keys of
// the items kept, and how many more the tag holds.
std::string JoinKeys(const ApeTagFacts& t) {
  std::string out;
  // Two counts meet here: |items| has the items kept, itemsHeld the number the tag's bytes hold.
  // With 20 held and kept, 16 are named and "and 4 more" follows; with 3, all are named and
  // nothing follows.
  const size_t named = std::min(t.items.size(), kKeysInLine);
  for (size_t i = 0; i < named; ++i) out += (out.empty() ? "" : ", ") + ShownText(t.items[i].key);
  if (t.itemsHeld > named) out += " and " + std::to_string(t.itemsHeld - named) + " more";
  return out;
}

// The table's last column: one line on the part.
std::string PartNote(const FileLayout& layout, const LayoutPart& p) {
  // Missing bytes come before everything else, so a part cut off by the end of the file gets this
  // note even where its kind has one of its own.
  if (p.missing != 0) {
    return std::to_string(p.missing) + " bytes missing: the file ends at byte " + std::to_string(layout.fileSize);
  }
  switch (p.kind) {
    case PartKind::kId3v2:
      return p.strippedPlays ? "the module plays no file with a tag in front; stripped of it, this file plays"
                             : "the module plays no file with a tag in front; the stream behind it does not parse either";
    case PartKind::kApeV2: {
      // An APEv2 part without facts gets an empty note, since the lines below dereference apeTag.
      if (!p.apeTag) return "";
      const ApeTagFacts& t = *p.apeTag;
      // These two return before the version and the item count are used, because the tag was not
      // read.
      if (t.read == ApeTagRead::kUnfit) return "the size does not fit: the tag is not read";
      if (t.read == ApeTagRead::kStray) return "no header and footer of a tag around it: the tag is not read";
      // The declared and the held count may differ: the note gives the declared one, then names
      // keys of those held. A tag that declares 5 items and holds 2 reads "version 2000, 5 items:
      // Album, Artist".
      std::string note = "version " + std::to_string(t.version) + ", " + Counted(t.declaredItems, "item", "items");
      if (t.itemsHeld != 0) note += ": " + JoinKeys(t);
      return note;
    }
    case PartKind::kOtherBytes: return "neither stream nor tag";
    case PartKind::kSecondStream:
      // Without a problem attached to the part, the version is shown as 0.
      return "an APE stream of its own, version " + std::to_string(p.problem ? p.problem->declaredVersion : 0);
    case PartKind::kTerminatingData:
      return layout.oldLayout ? "the old layout records no frame data length: the frames run up to here" : "";
    default: return "";
  }
}

// At most this many characters of a value are shown in text.
constexpr size_t kShownCharacters = 200;

// A text value, escaped, its first kShownCharacters characters, then, when
// that is not all of it, "... (N bytes)".
std::string ShownValue(const std::string& text, uint64_t valueBytes) {
  // The cut is made on the raw text, before it is escaped, so it splits neither a UTF-8 sequence
  // nor an escape, and the limit counts characters of the value, not of its escaped form.
  const size_t shown = Utf8PrefixBytes(text, kShownCharacters);
  std::string out = ShownText(text.substr(0, shown));
  // valueBytes is the size of the whole value, so the ending also appears when |text| has only its
  // start: 150 ASCII characters kept of a 5120-byte value are all shown and then followed by "...
  // (5120 bytes)".
  if (shown < valueBytes) out += "... (" + Counted(valueBytes, "byte", "bytes") + ")";
  return out;
}

// An image type's name in text and in JSON; none for one not recognised.
struct ImageWords {
  const char* name;
  const char* key;
};

// Null, unlike the empty strings for a part, lets the callers tell an unrecognised image and put a
// phrase of their own or a JSON null in its place.
ImageWords WordsOf(ImageType image) {
  switch (image) {
    case ImageType::kJpeg: return {"JPEG", "jpeg"};
    case ImageType::kPng: return {"PNG", "png"};
    case ImageType::kGif: return {"GIF", "gif"};
    case ImageType::kBmp: return {"BMP", "bmp"};
    case ImageType::kWebp: return {"WebP", "webp"};
    case ImageType::kUnknown: break;
  }
  return {nullptr, nullptr};
}

// kReserved shares the final return, so a value outside the enumerators reads as reserved too.
const char* ItemTypeKey(ApeItemType type) {
  switch (type) {
    case ApeItemType::kText: return "text";
    case ApeItemType::kBinary: return "binary";
    case ApeItemType::kLink: return "link";
    case ApeItemType::kReserved: break;
  }
  return "reserved";
}

// An item's value on one line: "Someone", "link: http://...", "binary, 5120
// bytes: a JPEG image, described as "front"".
std::string ItemValueText(const ApeTagItem& item) {
  const std::string bytes = Counted(item.valueBytes, "byte", "bytes");
  switch (TypeOf(item)) {
    case ApeItemType::kText: return ShownValue(item.text, item.valueBytes);
    case ApeItemType::kLink: return "link: " + ShownValue(item.text, item.valueBytes);
    case ApeItemType::kBinary: {
      // Without cover facts there is only the size to tell: "binary, 5120 bytes".
      if (!item.cover) return "binary, " + bytes;
      const char* image = WordsOf(item.cover->image).name;
      std::string out = "binary, " + bytes + ": ";
      out += image ? std::string("a ") + image + " image" : "an image of a type not recognised";
      if (!item.cover->description.empty()) {
        // The description's own size is passed as the whole, so a byte count follows it only when
        // it is longer than 200 characters.
        out += ", described as \"" + ShownValue(item.cover->description, item.cover->description.size()) + "\"";
      }
      return out;
    }
    case ApeItemType::kReserved: break;
  }
  return "of the reserved type 3, " + bytes;
}

// An empty text gets no line, whereas Id3v1Json keeps it as an empty string.
void AddText(Fields* fields, const char* name, const std::string& text) {
  if (!text.empty()) fields->Add(name, ShownValue(text, text.size()));
}

// The strings go in unescaped and without the 200-character cut of the text form, since the JSON
// dump does its own escaping. "text" is there for text and link items alone, the image members for
// items with a cover.
Json ItemJson(const ApeTagItem& item) {
  Json j;
  j["key"] = item.key;
  j["type"] = ItemTypeKey(TypeOf(item));
  j["valueBytes"] = item.valueBytes;
  if (TypeOf(item) == ApeItemType::kText || TypeOf(item) == ApeItemType::kLink) {
    j["text"] = item.text;
    // Compares the bytes kept with the size of the value: 300 kept of 5120 gives false.
    j["textComplete"] = item.text.size() == item.valueBytes;
  }
  if (item.cover) {
    j["description"] = item.cover->description;
    const char* image = WordsOf(item.cover->image).key;
    // Both arms are Json because the conditional needs one common type. The null stands for an
    // image type that was not recognised.
    j["imageType"] = image ? Json(image) : Json(nullptr);
  }
  return j;
}

// Every field is written, empty ones included, so the object has the same members for each tag.
// The genre stays a plain number, even the 255 that PrintTagValues words as "- (none)".
Json Id3v1Json(const Id3v1Fields& f) {
  Json j;
  j["title"] = f.title;
  j["artist"] = f.artist;
  j["album"] = f.album;
  j["year"] = f.year;
  j["comment"] = f.comment;
  j["track"] = f.track ? Json(*f.track) : Json(nullptr);
  j["genre"] = f.genre;
  return j;
}

}  // namespace

// Collects a part's lines in Fields before it prints anything, because the heading goes out only
// when there is at least one line to stand under it. Parts with neither kind of tag print nothing.
void PrintTagValues(const FileLayout& layout, const std::string& indent) {
  for (const LayoutPart& p : layout.parts) {
    Fields fields;
    std::string more;
    if (p.apeTag) {
      for (const ApeTagItem& item : p.apeTag->items) {
        // Items whose value was not read are passed over, so a tag with no value read prints
        // nothing, not even its heading.
        if (item.valueRead) fields.Add(ShownText(item.key), ItemValueText(item));
      }
      // Counts the items held beyond those kept, not those passed over above. One item too many
      // reads "and 1 more item". An empty |more| adds nothing when it is emitted below.
      if (!fields.empty() && p.apeTag->itemsHeld > p.apeTag->items.size()) {
        more = indent + "  and " + Counted(p.apeTag->itemsHeld - p.apeTag->items.size(), "more item", "more items") +
               ", not shown (the first " + std::to_string(kTagItemsKept) + " are)\n";
      }
    } else if (p.id3v1) {
      const Id3v1Fields& f = *p.id3v1;
      AddText(&fields, "title", f.title);
      AddText(&fields, "artist", f.artist);
      AddText(&fields, "album", f.album);
      AddText(&fields, "year", f.year);
      AddText(&fields, "comment", f.comment);
      if (f.track) fields.Add("track", std::to_string(*f.track));
      // The genre gets a line even when it is 255, so an ID3v1 tag always prints its heading and
      // at least one line.
      fields.Add("genre", f.genre == 255 ? std::string("- (none)") : std::to_string(f.genre));
    }
    if (fields.empty()) continue;
    Emit(indent + PartName(p.kind) + '\n');
    fields.Print(indent + "  ");
    Emit(more);
  }
}

const char* PartName(PartKind kind) { return WordsOf(kind).name; }

const char* PartKey(PartKind kind) { return WordsOf(kind).key; }

// Call it for a layout that has a declared end; without one the byte reads 0. A file of 60000
// bytes whose stream declares its end at 85212 is truncated by 25212.
std::string TruncationText(const FileLayout& layout) {
  return "the file is truncated: it ends " + Counted(layout.truncatedBy, "byte", "bytes") +
         " before the stream's declared end (byte " + std::to_string(layout.declaredEnd.value_or(0)) + ")";
}

// What the "other" fields mean changes with the code. otherAt is the footer's byte for an item
// that runs past it, the absent end's for kOtherEndMissing and the start of the room for
// kSizePastRoom; otherBytes is the opposite end's size, that room, or the bytes present of an
// ID3v1 tag. Code that fills in a TagProblem has to match the case that reads it here.
std::string TagProblemText(const TagProblem& p) {
  const std::string at = std::to_string(p.at), otherAt = std::to_string(p.otherAt);
  // inHeader says at which end of the tag the problem was met; |pair| names the opposite end.
  const std::string self = p.inHeader ? "header" : "footer";
  const std::string pair = p.inHeader ? "footer" : "header";
  const std::string declared = Counted(p.declaredItems, "item", "items");
  switch (p.code) {
    case TagProblemCode::kItemPastFooter:
      return "the APEv2 tag's item " + std::to_string(p.item) + " (" + ShownText(p.key) +
             ") runs past its footer at byte " + otherAt;
    case TagProblemCode::kItemCount:
      return "the APEv2 tag declares " + declared + ", its bytes hold " + std::to_string(p.otherItems);
    case TagProblemCode::kItemsEndEarly:
      // The gap is a plain difference, so |at| must not lie beyond |otherAt|: items that end at
      // byte 1000 before a footer at 1032 leave 32 bytes.
      return "the APEv2 tag's " + declared + " end at byte " + at + ", " + std::to_string(p.otherAt - p.at) +
             " bytes before its footer (byte " + otherAt + ")";
    case TagProblemCode::kOtherEndMissing:
      return "the APEv2 " + self + " at byte " + at + " declares a " + pair + " at byte " + otherAt +
             ", which is not there";
    case TagProblemCode::kEndsDisagree:
      return "the APEv2 tag's header and footer disagree: the " + self + " at byte " + at + " declares " +
             std::to_string(p.declaredBytes) + " bytes and " + declared + ", the " + pair + " at byte " + otherAt +
             " " + std::to_string(p.otherBytes) + " bytes and " + Counted(p.otherItems, "item", "items");
    case TagProblemCode::kSizeBelowFooter:
      return "the APEv2 " + self + " at byte " + at + " declares a size of " +
             Counted(p.declaredBytes, "byte", "bytes") + ", less than the 32 of the footer itself";
    case TagProblemCode::kSizePastRoom:
      return "the APEv2 " + self + " at byte " + at + " declares a size of " +
             Counted(p.declaredBytes, "byte", "bytes") + ", more than the " + Counted(p.otherBytes, "byte", "bytes") +
             " from byte " + otherAt + " hold";
    case TagProblemCode::kApeTagCut:
      return "the APEv2 tag at byte " + at + " is cut at byte " + otherAt + " (declared " +
             Counted(p.declaredBytes, "byte", "bytes") + ")";
    case TagProblemCode::kId3v1Cut:
      return "the ID3v1 tag at byte " + at + " is cut: the file ends " + std::to_string(p.otherBytes) +
             " bytes into its 128";
    case TagProblemCode::kHeaderUndeclared:
      return "the APEv2 footer at byte " + at + " declares no header, yet one stands at byte " + otherAt;
    case TagProblemCode::kFlagsDisagree:
      return "the APEv2 tag's header and footer disagree: the " + self + " at byte " + at + " has flags " +
             Hex32(p.declaredFlags) + ", the " + pair + " at byte " + otherAt + " " + Hex32(p.otherFlags);
    case TagProblemCode::kVersionsDisagree:
      return "the APEv2 tag's header and footer disagree: the " + self + " at byte " + at + " declares version " +
             std::to_string(p.declaredVersion) + ", the " + pair + " at byte " + otherAt + " version " +
             std::to_string(p.otherVersion);
    case TagProblemCode::kVersionUnknown:
      return "the APEv2 " + self + " at byte " + at + " declares version " + std::to_string(p.declaredVersion) +
             ", neither 1000 nor 2000";
    case TagProblemCode::kId3v1Signature:
      // Here |key| holds what stands in place of the signature, not an item's key.
      return "the ID3v1 tag at byte " + at + " begins with \"" + ShownText(p.key) + "\", not \"TAG\"";
    case TagProblemCode::kStrayEnd:
      return "an APEv2 " + self + " at byte " + at +
             " belongs to no tag (a tag is read from the end of the file, or from its header right after the "
             "stream)";
    case TagProblemCode::kItemsWithoutEnds:
      return "bytes " + at + " to " + otherAt + " hold APEv2 items (the first: " + ShownText(p.key) +
             "), but no APEv2 header or footer";
    case TagProblemCode::kSecondStream:
      return "a second APE stream (version " + std::to_string(p.declaredVersion) + ") starts at byte " + at +
             ", where the stream ends";
  }
  return "";
}

// A code not named here counts as one of the APEv2 tag, so a new code about another tag needs a
// case both here and in TagProblemHeadline.
std::string TagProblemCheck(const TagProblem& p) {
  switch (p.code) {
    case TagProblemCode::kId3v1Cut:
    case TagProblemCode::kId3v1Signature: return "id3v1Tag";
    case TagProblemCode::kSecondStream: return "secondStream";
    default: return "apeTag";
  }
}

std::string TagProblemHeadline(const TagProblem& p) {
  switch (p.code) {
    case TagProblemCode::kId3v1Cut: return "the ID3v1 tag is cut short";
    case TagProblemCode::kId3v1Signature: return "the ID3v1 tag is damaged";
    case TagProblemCode::kSecondStream: return "a second stream follows the first";
    default: return "the APEv2 tag is damaged";
  }
}

void PrintLayout(const FileLayout& layout, const std::string& indent) {
  Table table({"part", "offset", "bytes", ""});
  table.LeftAlign(0);
  // Table::Print tells a numeric column by the first character of its cells, and a note such as
  // "25212 bytes missing" begins with a digit, so the column of notes is set to the left
  // explicitly.
  table.LeftAlign(3);
  for (const LayoutPart& p : layout.parts) {
    table.Add({PartName(p.kind), std::to_string(p.offset), std::to_string(p.size), PartNote(layout, p)});
  }
  // A closing row without a size puts the file's end among the offsets, where it can be compared
  // with the end of the last part.
  table.Add({"end of file", std::to_string(layout.fileSize), "", ""});
  table.Print(indent);
}

// Json keeps members in the order they are set, so the order of these statements is the order in
// the output. Within a part, a member that does not apply is left out, not set to null.
Json LayoutJson(const FileLayout& layout) {
  Json j;
  j["fileBytes"] = layout.fileSize;
  Json parts = Json::array();
  for (const LayoutPart& p : layout.parts) {
    Json part;
    part["part"] = PartKey(p.kind);
    part["offsetBytes"] = p.offset;
    part["sizeBytes"] = p.size;
    if (p.missing != 0) part["missingBytes"] = p.missing;
    if (p.apeTag) {
      part["version"] = p.apeTag->version;
      part["items"] = p.apeTag->declaredItems;
      part["itemsHeld"] = p.apeTag->itemsHeld;
      Json keys = Json::array();
      for (const ApeTagItem& item : p.apeTag->items) keys.push_back(item.key);
      part["keys"] = keys;
      // False when the tag holds more items than were kept; "keys", and "itemValues" with it, then
      // lists only the ones kept.
      part["listComplete"] = p.apeTag->items.size() == p.apeTag->itemsHeld;
      // "keys" is there either way; the values are added only when the layout was read with them,
      // and each entry repeats its key.
      if (layout.tagValues) {
        Json items = Json::array();
        for (const ApeTagItem& item : p.apeTag->items) items.push_back(ItemJson(item));
        part["itemValues"] = items;
      }
    }
    if (p.id3v1) part["fields"] = Id3v1Json(*p.id3v1);
    // Written for an ID3v2 tag even when false, so that a reader can tell "does not play" from
    // "not asked".
    if (p.kind == PartKind::kId3v2) part["strippedPlays"] = p.strippedPlays;
    parts.push_back(part);
  }
  j["parts"] = parts;
  // A layout without a declared end gets a null, so the member is present in every layout object.
  if (layout.declaredEnd) {
    j["declaredEndBytes"] = *layout.declaredEnd;
  } else {
    j["declaredEndBytes"] = nullptr;
  }
  j["truncatedBytes"] = layout.truncatedBy;
  return j;
}
