// The file-information probe: describes an APE stream to the host as one
// program holding one audio stream, in a record from the host library.
#ifndef PROBE_PROBE_H
#define PROBE_PROBE_H

#include "host/call_convention.h"
#include "host/host_records.h"
#include "host/host_stream.h"

// A new record, the host's from then on, or null when the stream is not one
// the module accepts or the host library gave no record. Keeps nothing
// between calls; after a success the stream is back at offset 0.
MediaFileInfo* APE_CALL ProbeFileInfo(HostStream stream);

#endif  // PROBE_PROBE_H
