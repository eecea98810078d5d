#include "probe/probe.h"

#include <cstdint>

#include "ape/parse.h"
#include "ape/stream_info.h"
#include "host/host_library.h"
#include "host/host_records.h"

namespace {

constexpr int32_t kMaxBitRate = 0x7FFFFFFF;

// The texts, UTF-16 code units with their NUL.
constexpr uint16_t kName[] = {'A', 'P', 'E', ' ', 'A', 'u', 'd', 'i', 'o', 0};
constexpr uint16_t kDescription[] = {'M', 'o', 'n', 'k', 'e', 'y', '\'', 's', ' ', 'A', 'u', 'd', 'i', 'o', 0};

// Writes |text| with its NUL and nothing after it: the rest of the field
// keeps what the host put there.
template <size_t N>
void WriteText(uint16_t* field, const uint16_t (&text)[N]) {
  for (size_t i = 0; i < N; ++i) field[i] = text[i];
}

// Seconds on the module's fixed time base of 46080 blocks per second (the
// same divisor that gives every frame its timestamp step; not the sample
// rate). Every frame counts as a full frame, the last included; the product
// is taken in 64 bits, so long streams do not wrap.
double Duration(const APEStreamInfo& info) {
  const uint64_t blocks = static_cast<uint64_t>(info.totalFrames) * info.blocksPerFrame;
  return static_cast<double>(blocks) / 46080.0;
}

// Bytes of frame data. The new layout records them in two words; the old one
// does not, and there they run from the first frame's start to the end of the
// last frame as the frame table has it.
uint64_t FrameDataLength(const APEStreamInfo& info) {
  if (info.version >= kFirstNewLayoutVersion) {
    return APEFrameDataLength(info);
  }
  if (info.totalFrames == 0 || info.frames == nullptr) return 0;
  const APEFrameEntry& last = info.frames[info.totalFrames - 1];
  const int64_t end = last.position + static_cast<int64_t>(last.size);
  const int64_t first = info.firstFramePosition;
  return end > first ? static_cast<uint64_t>(end - first) : 0;
}

// Bits per second, truncated; 0 for a stream of no duration, and the largest
// signed 32-bit value for a rate above it.
int32_t BitRate(const APEStreamInfo& info, double duration) {
  if (!(duration > 0.0)) return 0;
  const double rate = static_cast<double>(FrameDataLength(info)) / duration * 8.0;
  if (!(rate <= static_cast<double>(kMaxBitRate))) return kMaxBitRate;
  return static_cast<int32_t>(rate);
}

void FillRecord(MediaFileInfo* record, double duration) {
  record->fourCC = kAPEFourCC;
  WriteText(record->name, kName);
  WriteText(record->description, kDescription);
  record->duration = duration;
  record->programCount = 1;
}

void FillProgram(MfiProgram* program, int32_t bitRate) {
  program->kind = 1;
  program->count = 1;
  program->bitRate = bitRate;
  program->zero20 = 0;
  program->one24 = 1;
  program->one36 = 1;
}

void FillStream(MfiStream* stream, const APEStreamInfo& info, double duration, int32_t bitRate) {
  stream->kind = 3;
  stream->count = 1;
  stream->fourCC = kAPEFourCC;
  WriteText(stream->name, kName);
  WriteText(stream->description, kDescription);
  stream->duration = duration;
  stream->bitRate = bitRate;
  stream->sampleRate = info.sampleRate;
  stream->channelCount = info.channelCount;
  stream->bitsPerSample = info.bitsPerSample;
  stream->bitRate2 = bitRate;
  stream->duration2 = duration;
  for (uint32_t& word : stream->zero488) word = 0;
}

}  // namespace

MediaFileInfo* APE_CALL ProbeFileInfo(HostStream stream) {
  APEStreamInfo* info = CreateAPEStreamInfo();
  if (info == nullptr) return nullptr;
  if (ParseAPEStream(stream, info, nullptr) < 0) {
    DestroyAPEStreamInfo(info);
    return nullptr;
  }
  MediaFileInfo* record = MFICreate();
  if (record == nullptr) {
    DestroyAPEStreamInfo(info);
    return nullptr;
  }

  const double duration = Duration(*info);
  const int32_t bitRate = BitRate(*info, duration);

  // The library sets the references to the program and the stream; one it
  // leaves empty is not followed, and what hangs below it is not written.
  MFIAddProgram(record, 1, 1);
  MfiProgram* program = record->program;
  if (program != nullptr) MFIAddStream(program, 3, 1, kAPEFourCC);

  FillRecord(record, duration);
  program = record->program;
  if (program != nullptr) {
    FillProgram(program, bitRate);
    if (program->stream != nullptr) FillStream(program->stream, *info, duration, bitRate);
  }

  stream.seek(stream.handle, 0, 0, SeekFromStart);
  DestroyAPEStreamInfo(info);
  return record;
}
