// The parse state of one APE stream and its frame table.
//
// An APEStreamInfo is a plain record of the module's own. Its user (a demuxer
// or a probe) creates it with both table references empty and owns it; the
// parse allocates the frame table and the seek table into it, and whoever
// releases the record releases both tables with it.
#ifndef APE_STREAM_INFO_H
#define APE_STREAM_INFO_H

#include <cstdint>

// One frame of the frame table.
struct APEFrameEntry {
  int64_t position;     // where the packet data begins: the stored offset moved back by |skip|
  uint32_t blockCount;  // blocks per frame, or the final frame block count for the last entry
  uint32_t size;        // bytes to read from |position|; a multiple of 4
  int32_t skip;         // 0 to 3 bytes at |position| before the frame proper
  int64_t timestamp;    // start time in 100-nanosecond ticks
};

// The largest frame count a stream may declare.
constexpr uint32_t kMaxTotalFrames = 134217727;  // 0x7FFFFFF

// Every frame, packet prefix included, fits a signed 32-bit byte count.
constexpr uint32_t kPacketPrefixSize = 8;
constexpr uint32_t kMaxPacketSize = 0x7FFFFFFF;

// The first version read in the descriptor-and-header layout; below it, the
// single old header.
constexpr int16_t kFirstNewLayoutVersion = 3980;
constexpr int16_t kMinVersion = 3950;
constexpr int16_t kMaxVersion = 3990;

// Blocks per frame of every old-layout stream.
constexpr uint32_t kOldLayoutBlocksPerFrame = 294912;

// Old-layout format flags.
enum : uint16_t {
  kFlag8Bit = 1,
  kFlagPeakLevel = 4,
  kFlag24Bit = 8,
  kFlagSeekElements = 16,
  kFlagNoHeaderDataSkip = 32,
};

struct APEStreamInfo {
  uint32_t leadingByteCount;  // always 0: the signature stands at offset 0
  uint32_t firstFramePosition;
  uint32_t totalBlockCount;
  uint32_t currentFrame;  // the frame a demuxer delivers next
  APEFrameEntry* frames;  // owned; totalFrames entries once parsed, or null
  int16_t version;
  uint32_t descriptorLength;
  uint32_t headerLength;
  uint32_t seekTableLength;
  uint32_t headerDataLength;
  uint32_t frameDataLength;      // low word; new layout only
  uint32_t frameDataLengthHigh;  // new layout only
  uint32_t terminatingDataLength;
  uint8_t md5[16];  // new layout only; never checked
  uint16_t compressionLevel;
  uint16_t formatFlags;
  uint32_t blocksPerFrame;
  uint32_t finalFrameBlockCount;
  uint32_t totalFrames;
  uint16_t bitsPerSample;
  uint16_t channelCount;
  uint32_t sampleRate;
  uint32_t* seekTable;  // owned; seekTableLength / 4 entries, or null when the length is 0
};

// The 64-bit frame data length of the new layout, from its two words; 0 for
// the old layout, which does not record it.
inline uint64_t APEFrameDataLength(const APEStreamInfo& info) {
  return static_cast<uint64_t>(info.frameDataLengthHigh) << 32 | info.frameDataLength;
}

// The number of entries the seek table holds.
inline uint32_t SeekTableEntryCount(const APEStreamInfo& info) { return info.seekTableLength / 4; }

// A new record with every field zero and both tables empty, from the module's
// own memory; null when the memory is not there.
APEStreamInfo* CreateAPEStreamInfo();

// Releases the frame table, then the seek table, and clears both references.
void ReleaseAPEStreamTables(APEStreamInfo* info);

// Releases the record with whatever tables it holds; null is allowed.
void DestroyAPEStreamInfo(APEStreamInfo* info);

// The time every frame advances: blocks per frame / 46080 seconds, in
// 100-nanosecond ticks, truncated. 46080 is a fixed divisor of the module's
// time base, not the stream's sample rate.
int64_t APEFrameDuration(uint32_t blocksPerFrame);

#endif  // APE_STREAM_INFO_H
