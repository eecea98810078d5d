// Finding what a file holds around its stream (result/file_layout.h): the
// tags are recognised from their published layouts alone: the "ID3" header
// with its syncsafe size, the 32-byte "APETAGEX" footer (and header), the
// 128-byte "TAG" trailer. Their words (the table, the JSON object, the
// truncation's sentence) are layout_output.h's.
#ifndef TOOLS_APEDEMUX_CHECK_FILE_LAYOUT_H
#define TOOLS_APEDEMUX_CHECK_FILE_LAYOUT_H

#include "ape/stream_info.h"
#include "tools/apedemux/hosting/core_parse.h"
#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/result/file_layout.h"

// Whether to read the tags' values (info shows them; verify reads the tags'
// structure alone).
enum class TagValues { kSkip, kRead };


// The layout of the file |view| looks into, with the tags' values when asked. |info| is the stream parsed from
// the view (the whole file, or the stream after the ID3v2 tag), or null when
// it did not parse: then the layout holds the tags alone.
FileLayout ReadLayout(const StreamView& view, const APEStreamInfo* info, TagValues values = TagValues::kSkip);

#endif  // TOOLS_APEDEMUX_CHECK_FILE_LAYOUT_H
