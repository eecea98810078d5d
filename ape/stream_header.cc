/*
 * Fills the stream record by consuming a bounded reader strictly in stream order, so the sequence
 * and width of the reads are themselves the layout: one read added, dropped or widened shifts
 * every field after it.
 */
#include "ape/stream_header.h"

void DecodeDescriptorLengths(ByteReader& r, APEStreamInfo* info) {
  info->descriptorLength = r.U32();
  info->headerLength = r.U32();
  info->seekTableLength = r.U32();
  info->headerDataLength = r.U32();
  info->frameDataLength = r.U32();
  info->frameDataLengthHigh = r.U32();
  info->terminatingDataLength = r.U32();
}

void DecodeNewHeader(ByteReader& r, APEStreamInfo* info) {
  info->compressionLevel = r.U16();
  info->formatFlags = r.U16();
  info->blocksPerFrame = r.U32();
  info->finalFrameBlockCount = r.U32();
  info->totalFrames = r.U32();
  info->bitsPerSample = r.U16();
  info->channelCount = r.U16();
  info->sampleRate = r.U32();
}

void DecodeOldHeader(ByteReader& r, APEStreamInfo* info) {
  // These two are set, not read; the parse adds both into the first frame position.
  info->descriptorLength = 0;
  info->headerLength = kOldHeaderBytes;
  info->compressionLevel = r.U16();
  info->formatFlags = r.U16();
  info->channelCount = r.U16();
  info->sampleRate = r.U32();
  info->headerDataLength = r.U32();
  info->terminatingDataLength = r.U32();
  info->totalFrames = r.U32();
  info->finalFrameBlockCount = r.U32();
}
