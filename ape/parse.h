// ParseAPEStream: the module's one reader of APE streams.
//
// It rewinds the stream, checks the signature "MAC " and the version window
// 3950 to 3990, reads the descriptor and header of whichever layout the
// version selects, reads the seek table, builds and validates the frame table,
// writes the 6-byte codec extra data when given a record, and gives every
// frame its timestamp. It never reads the header data or the frame data.
#ifndef APE_PARSE_H
#define APE_PARSE_H

#include <cstdint>

#include "ape/stream_info.h"
#include "host/host_library.h"
#include "host/host_stream.h"

// Why a parse failed. This never crosses the module's boundary: the tool uses
// it to explain a rejection.
enum class ParseFailure : uint8_t {
  kNone,
  kNoHandle,            // the block's handle is zero
  kHeaderEndsEarly,     // a read of the signature, version or header delivered fewer bytes than asked
  kSeekTableEndsEarly,  // a seek-table read delivered fewer bytes than asked
  kBadSignature,        // the first four bytes are not "MAC "
  kBadVersion,          // the version lies outside 3950 to 3990
  kTooManyFrames,       // more than 134,217,727 frames
  kSeekTableTooShort,   // two frames or more, and fewer seek-table entries than frames
  kOffsetsDecrease,     // a frame's stored offset lies below the previous frame's
  kFrameTooLarge,       // a frame's packet would not fit a signed 32-bit byte count
  kOutOfMemory,         // the frame table or the seek table could not be allocated
  kNoExtraDataBuffer,   // KXMalloc gave no buffer for the codec extra data
};

struct ParseReport {
  ParseFailure failure = ParseFailure::kNone;
  uint64_t offset = 0;  // stream offset of the failing read, or of the field found wrong
  uint32_t frame = 0;   // the frame concerned, for the frame-table checks
};

// Fills |info|, created by the caller with both tables empty. Returns 1 on
// success and -1 on failure; on failure |info| holds what the steps before the
// failure wrote, and possibly tables, which the caller releases with it.
// |extraData| may be null: then no extra data is written and the host library
// is not called.
int32_t ParseAPEStream(HostStream stream, APEStreamInfo* info, ExtraDataRecord* extraData);

// The same, also saying why it failed when |report| is not null.
int32_t ParseAPEStreamReporting(HostStream stream, APEStreamInfo* info, ExtraDataRecord* extraData,
                                ParseReport* report);

// How WalkAPEStream hands on the frames: |frame| is called with each frame's
// index and entry, in order, as the frame table would hold them; it returns
// false to stop the walk. The seek table is read |chunkBytes| at a time
// (at least 4) into |chunk|, which the caller owns.
struct APEFrameWalk {
  uint8_t* chunk;
  uint32_t chunkBytes;
  bool (*frame)(void* context, uint32_t index, const APEFrameEntry& entry);
  void* context;
};

// The parse without its tables, for a reader that looks at every frame once
// (the tool's check of a stream): reads what ParseAPEStreamReporting reads,
// sets the same fields of |info| but the two tables, which stay empty, and
// fails where it fails, with the same report, allocating nothing. A frame
// is handed on as soon as the entry that ends it has arrived, so a walk that
// fails later has handed on the frames before the fault. Returns 1 once
// every frame was handed on, -1 on failure (a stream the parse rejects), 0
// when |walk.frame| stopped it. Writes no extra data.
int32_t WalkAPEStream(HostStream stream, APEStreamInfo* info, ParseReport* report, const APEFrameWalk& walk);

// Reads the signature, the version and the header of the layout the version
// selects, whatever the version: the fields of a stream that ParseAPEStream
// turns down for its version. Of the old layout it reads the fixed fields
// only and derives nothing from the flags (the bit depth, the blocks per
// frame and the seek-table length stay as the caller left them). Reads no
// tables and allocates nothing; |info| is any record, zeroed by the
// caller. Returns 1 when every field was read, -1 otherwise, with |report|,
// when not null, saying why as the parse would.
int32_t ReadAPEHeaderFields(HostStream stream, APEStreamInfo* info, ParseReport* report);

#endif  // APE_PARSE_H
