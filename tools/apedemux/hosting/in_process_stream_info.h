// The one place where the tool reaches past the host's interface.
//
// A host that loads the DLL sees the module only through its registrations
// and the records they fill. The tool links the module in-process, and for
// what no host record carries (the frame table, the stream's header fields,
// the frame the demuxer delivers next, so the frame a seek chose) it reads
// the open demuxer's own stream info here, instead of parsing the file a
// second time. Everything else the tool asks of the module (probe, packets,
// seeks, extra data) goes through the registrations, as a host's calls do.
#ifndef TOOLS_APEDEMUX_HOSTING_IN_PROCESS_STREAM_INFO_H
#define TOOLS_APEDEMUX_HOSTING_IN_PROCESS_STREAM_INFO_H

#include "ape/stream_info.h"
#include "tools/apedemux/hosting/module_host.h"

// The demuxer's stream info, owned by the demuxer and valid while it lives
// (every operation on it may change the frame it delivers next); null when
// the demuxer holds none.
const APEStreamInfo* InProcessStreamInfo(const HostDemuxer& demuxer);

#endif  // TOOLS_APEDEMUX_HOSTING_IN_PROCESS_STREAM_INFO_H
