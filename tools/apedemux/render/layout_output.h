// The file's layout in words: the indented table of info and verify
// --layout, the JSON object, and the sentences of its faults.
#ifndef TOOLS_APEDEMUX_RENDER_LAYOUT_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_LAYOUT_OUTPUT_H

#include <string>

#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/result/file_layout.h"

// "ID3v2 tag", "seek table", ...: a part's name in the table.
const char* PartName(PartKind kind);
// "id3v2", "seekTable", ...: its name in JSON.
const char* PartKey(PartKind kind);

// "the file is truncated: it ends 25212 bytes before the stream's declared
// end (byte 85212)"
std::string TruncationText(const FileLayout& layout);

// "the APEv2 tag declares 5 items, its bytes hold 2"
std::string TagProblemText(const TagProblem& problem);
// The problem's check in JSON ("apeTag", "id3v1Tag", "secondStream") and
// the first words of verify's line ("the APEv2 tag is damaged").
std::string TagProblemCheck(const TagProblem& problem);
std::string TagProblemHeadline(const TagProblem& problem);

// The layout as an indented table, and as a JSON object (which holds the
// tags' values when they were read).
void PrintLayout(const FileLayout& layout, const std::string& indent);
Json LayoutJson(const FileLayout& layout);

// The tags' values, read with TagValues::kRead, each tag under its name:
// one line an APEv2 item (key, value) or ID3v1 field, escaped as names are,
// a long text cut after 200 characters; of a tag with more items than
// kTagItemsKept, the first ones and a line that counts the rest.
void PrintTagValues(const FileLayout& layout, const std::string& indent);

#endif  // TOOLS_APEDEMUX_RENDER_LAYOUT_OUTPUT_H
