// What a file holds, in order: an ID3v2 tag in front, the stream's own parts
// (descriptor, header, seek table, header data, frame data, terminating
// data), then an APEv2 tag, an ID3v1 tag and any other bytes behind it. The
// tags are recognised from their published layouts alone: the "ID3" header
// with its syncsafe size, the 32-byte "APETAGEX" footer (and header), the
// 128-byte "TAG" trailer.
#ifndef TOOLS_APEDEMUX_FILE_LAYOUT_H
#define TOOLS_APEDEMUX_FILE_LAYOUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ape/stream_info.h"
#include "tools/apedemux/file_stream.h"
#include "tools/apedemux/output.h"

struct LayoutPart {
  std::string id;    // the JSON name: "id3v2", "descriptor", ..., "apev2", "id3v1", "otherBytes"
  std::string name;  // the text name: "ID3v2 tag", "descriptor", ...
  uint64_t offset = 0;
  uint64_t size = 0;     // as declared; the file may hold fewer
  uint64_t missing = 0;  // bytes of the part that lie past the end of the file
  std::string note;      // one line for the text table
  std::string problem;   // what is wrong with the part (an APEv2 tag whose items disagree with its footer)
  Json details;          // members for the JSON object: the APEv2 tag's items, ...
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
};

// The size of an ID3v2 tag at offset 0 (header, body and footer), or nothing.
std::optional<uint64_t> Id3v2TagSize(FileStream& file);

// The layout of the file |view| looks into. |info| is the stream parsed from
// the view (the whole file, or the stream after the ID3v2 tag), or null when
// it did not parse: then the layout holds the tags alone.
FileLayout LayOut(const StreamView& view, const APEStreamInfo* info);

// "the file is truncated: it ends 25212 bytes before the stream's declared
// end (byte 85212)"
std::string TruncationText(const FileLayout& layout);

// The layout as an indented table, and as a JSON object.
void PrintLayout(const FileLayout& layout, const std::string& indent);
Json LayoutJson(const FileLayout& layout);

#endif  // TOOLS_APEDEMUX_FILE_LAYOUT_H
