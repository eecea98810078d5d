/*
 * Puts a FileLayout and the problems of its tags into words, as a table, as JSON or as single
 * sentences. PrintLayout and LayoutJson walk the same list of parts in the order it has, and both
 * take a part's name from WordsOf, so the two forms agree on what a part is. PartNote adds the
 * table's remark on a part. TruncationText and TagProblemText return their sentence and leave the
 * printing to the caller. All of it works from facts gathered beforehand; the file itself is not
 * read here.
 */
#include "tools/apedemux/layout_output.h"

namespace {

// A part's name in the table and in JSON.
struct PartWords {
  const char* name;
  const char* key;
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. A value outside the enumeration gets two empty names.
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
  }
  return {"", ""};
}

// The separator goes in front of a key once the text is non-empty, so "Title" and "Artist" give
// "Title, Artist" and an empty list gives an empty string.
std::string JoinKeys(const std::vector<ApeTagItem>& items) {
  std::string out;
  for (const ApeTagItem& item : items) out += (out.empty() ? "" : ", ") + item.key;
  return out;
}

// The table's last column: one line on the part.
std::string PartNote(const FileLayout& layout, const LayoutPart& p) {
  // Missing bytes take precedence over what the kind would say: an APEv2 tag that is cut shows the
  // cut here and not its items.
  if (p.missing != 0) {
    return std::to_string(p.missing) + " bytes missing: the file ends at byte " + std::to_string(layout.fileSize);
  }
  switch (p.kind) {
    case PartKind::kId3v2:
      return p.strippedPlays ? "the module plays no file with a tag in front; stripped of it, this file plays"
                             : "the module plays no file with a tag in front; the stream behind it does not parse either";
    case PartKind::kApeV2: {
      if (!p.apeTag) return "";
      const ApeTagFacts& t = *p.apeTag;
      // This has to come before the version and count are quoted, since a tag that was not read
      // has no items to list.
      if (t.read == ApeTagRead::kUnfit) return "the size does not fit: the tag is not read";
      // The count is the one the tag declares, while the keys are those in |items|. The two can
      // differ: a note may say three items and list two keys.
      std::string note = "version " + std::to_string(t.version) + ", " + Counted(t.declaredItems, "item", "items");
      if (!t.items.empty()) note += ": " + JoinKeys(t.items);
      return note;
    }
    case PartKind::kOtherBytes: return "neither stream nor tag";
    case PartKind::kTerminatingData:
      return layout.oldLayout ? "the old layout records no frame data length: the frames run up to here" : "";
    default: return "";
  }
}

}  // namespace

// The pointer outlives the temporary PartWords because it points to a string literal. The same
// holds for PartKey.
const char* PartName(PartKind kind) { return WordsOf(kind).name; }

const char* PartKey(PartKind kind) { return WordsOf(kind).key; }

// Without a declared end the sentence would name byte 0, so it makes sense only for a layout that
// has one.
std::string TruncationText(const FileLayout& layout) {
  return "the file is truncated: it ends " + Counted(layout.truncatedBy, "byte", "bytes") +
         " before the stream's declared end (byte " + std::to_string(layout.declaredEnd.value_or(0)) + ")";
}

// The fields |at|, |otherAt|, |otherBytes| and |otherItems| change meaning with the code, so a new
// case must agree with whoever fills them. |self| is the end of the tag the problem was found at
// and |pair| the opposite one: with inHeader set they are "header" and "footer".
std::string TagProblemText(const TagProblem& p) {
  const std::string at = std::to_string(p.at), otherAt = std::to_string(p.otherAt);
  const std::string self = p.inHeader ? "header" : "footer";
  const std::string pair = p.inHeader ? "footer" : "header";
  const std::string declared = Counted(p.declaredItems, "item", "items");
  switch (p.code) {
    case TagProblemCode::kItemPastFooter:
      return "the APEv2 tag's item " + std::to_string(p.item) + " (" + p.key + ") runs past its footer at byte " +
             otherAt;
    case TagProblemCode::kItemCount:
      return "the APEv2 tag declares " + declared + ", its bytes hold " + std::to_string(p.otherItems);
    case TagProblemCode::kItemsEndEarly:
      // |at| is where the items end and |otherAt| where the footer begins, so |otherAt| must not
      // be the smaller: 1000 and 1040 give 40 bytes.
      return "the APEv2 tag's " + declared + " end at byte " + at + ", " + std::to_string(p.otherAt - p.at) +
             " bytes before its footer (byte " + otherAt + ")";
    case TagProblemCode::kOtherEndMissing:
      return "the APEv2 " + self + " at byte " + at + " declares a " + pair + " at byte " + otherAt +
             ", which is not there";
    // The declared values belong to the end at |at|, the other values to the end at |otherAt|.
    case TagProblemCode::kEndsDisagree:
      return "the APEv2 tag's header and footer disagree: the " + self + " at byte " + at + " declares " +
             std::to_string(p.declaredBytes) + " bytes and " + declared + ", the " + pair + " at byte " + otherAt +
             " " + std::to_string(p.otherBytes) + " bytes and " + Counted(p.otherItems, "item", "items");
    // An APEv2 size counts the items and the 32-byte footer but not the header, so even an empty
    // tag declares 32.
    case TagProblemCode::kSizeBelowFooter:
      return "the APEv2 " + self + " at byte " + at + " declares a size of " +
             Counted(p.declaredBytes, "byte", "bytes") + ", less than the 32 of the footer itself";
    // Here |otherBytes| is the room there is, counted from |otherAt|, not a size that a tag
    // declares.
    case TagProblemCode::kSizePastRoom:
      return "the APEv2 " + self + " at byte " + at + " declares a size of " +
             Counted(p.declaredBytes, "byte", "bytes") + ", more than the " + Counted(p.otherBytes, "byte", "bytes") +
             " from byte " + otherAt + " hold";
    case TagProblemCode::kApeTagCut:
      return "the APEv2 tag at byte " + at + " is cut at byte " + otherAt + " (declared " +
             Counted(p.declaredBytes, "byte", "bytes") + ")";
    // Here |otherBytes| is how much of the tag's fixed 128 bytes the file still holds.
    case TagProblemCode::kId3v1Cut:
      return "the ID3v1 tag at byte " + at + " is cut: the file ends " + std::to_string(p.otherBytes) +
             " bytes into its 128";
  }
  return "";
}

void PrintLayout(const FileLayout& layout, const std::string& indent) {
  Table table({"part", "offset", "bytes", ""});
  table.LeftAlign(0);
  table.LeftAlign(3);
  for (const LayoutPart& p : layout.parts) {
    table.Add({PartName(p.kind), std::to_string(p.offset), std::to_string(p.size), PartNote(layout, p)});
  }
  // The closing row puts the file's size in the offset column, where it can be compared with the
  // end of the last part.
  table.Add({"end of file", std::to_string(layout.fileSize), "", ""});
  table.Print(indent);
}

// Some keys depend on the part: missingBytes, the tag's facts and strippedPlays appear only where
// they apply. declaredEndBytes is there in any case, null when no end is known.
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
    // Unlike the table's note, this writes version and declared count even for a tag marked unfit.
    if (p.apeTag) {
      part["version"] = p.apeTag->version;
      part["items"] = p.apeTag->declaredItems;
      Json keys = Json::array();
      for (const ApeTagItem& item : p.apeTag->items) keys.push_back(item.key);
      part["keys"] = keys;
    }
    if (p.kind == PartKind::kId3v2) part["strippedPlays"] = p.strippedPlays;
    parts.push_back(part);
  }
  j["parts"] = parts;
  if (layout.declaredEnd) {
    j["declaredEndBytes"] = *layout.declaredEnd;
  } else {
    j["declaredEndBytes"] = nullptr;
  }
  j["truncatedBytes"] = layout.truncatedBy;
  return j;
}
