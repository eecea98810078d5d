// The tool's own reading of a stream's front: the version, read unsigned,
// and the descriptor and header of the layout it selects, at the places
// ape/stream_header.h names, whatever the signature holds. It serves where
// the core's parse stops: a version the module turns down (65535 is a
// newer version, of the new layout, never -1), and a file whose signature
// is damaged, to tell whether a stream stands behind it.
#ifndef TOOLS_APEDEMUX_CHECK_STREAM_FRONT_H
#define TOOLS_APEDEMUX_CHECK_STREAM_FRONT_H

#include <cstdint>
#include <optional>

#include "ape/stream_info.h"
#include "tools/apedemux/hosting/file_stream.h"
#include "tools/apedemux/result/verify_result.h"

struct StreamFront {
  uint16_t version = 0;
  uint32_t signature = 0;  // the four bytes where "MAC " belongs, little-endian
  // The descriptor's lengths and the header's fields, as the decoders leave
  // them; of the old layout also the seek-table length its flags give.
  APEStreamInfo fields{};
  bool newLayout = false;
};

// The front of the stream at byte |base| of |file|; nothing when the file
// ends before the header does. Reads no tables.
std::optional<StreamFront> ReadStreamFront(FileStream& file, uint64_t base);

// The header fields of |front| as verify shows them.
HeaderFields HeaderFieldsOf(const StreamFront& front);

// Whether |front| is the front of a stream the file can hold: a version of
// four digits from 3000 on, lengths that a stream has (a descriptor of 52
// bytes or more, a header of 24 or more) and whose parts, summed in 64 bits,
// end inside the |streamBytes| from its base; 1 to kMaxTotalFrames frames
// with a seek-table entry each; figures within their bounds.
bool FitsTheFile(const StreamFront& front, uint64_t streamBytes);

// How many bytes from byte 0 are 0, read up to |limit|.
uint64_t LeadingZeroBytes(FileStream& file, uint64_t limit);

#endif  // TOOLS_APEDEMUX_CHECK_STREAM_FRONT_H
