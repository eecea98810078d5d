/*
 * Reads the stream info pointer straight from the open demuxer.
 */
#include "tools/apedemux/hosting/in_process_stream_info.h"

#include "demux/demuxer.h"

const APEStreamInfo* InProcessStreamInfo(const HostDemuxer& demuxer) { return demuxer.demuxer_->streamInfo; }
