// The module's two registrations, as the host reads them.
//
// GetFileInfoSupport and GetDemuxInfoArray each return a constant array of
// two entries: the module's entry, then one whose bytes are all zero, which
// ends the array. The arrays are static data, complete once the module is
// loaded, never written, and valid for as long as the module stays loaded.
// The host reaches every operation of the module through the pointers in
// them, so each pointer type below states exactly the argument words that
// the host pushes and the callee removes, the unread ones included.
//
// The DLL exports the two functions by these undecorated names (ordinals 1
// and 2); natively they are plain functions, linked into the tool and the
// tests from the static library ape_plugin.
#ifndef PLUGIN_REGISTRATION_H
#define PLUGIN_REGISTRATION_H

#include <cstddef>
#include <cstdint>

#include "demux/demuxer.h"
#include "host/call_convention.h"
#include "host/host_records.h"
#include "host/host_stream.h"

// Stored for the host in both entries; the module never reads it.
constexpr uint32_t kRegistrationHostParam = 15;
// Names and extensions: UTF-16LE, NUL-terminated, zero-filled to this length.
constexpr size_t kRegistrationNameUnits = 128;

// Arguments 0 to 7: the HostStream (32 bytes).
typedef MediaFileInfo*(APE_CALL* ProbeFileInfoFunction)(HostStream stream);

// Slot 0. Arguments 0 to 7: the HostStream; 8: unread; 9: createParam; 10: unread (44 bytes).
typedef APEDemuxer*(APE_CALL* CreateDemuxerFunction)(HostStream stream, uint32_t unused8, uint32_t createParam,
                                                     uint32_t unused10);
// Slot 1. Argument 0: the demuxer (4 bytes).
typedef uint32_t(APE_CALL* GetMaxPacketSizeFunction)(APEDemuxer* demuxer);
// Slot 2. Arguments 0: the demuxer; 1: the host's packet; 2: unread (12 bytes).
typedef int32_t(APE_CALL* ReadPacketFunction)(APEDemuxer* demuxer, DemuxPacket* packet, uint32_t unused2);
// Slot 3. Arguments 0: the demuxer; 1 and 2: the target, low word first; 3 and 4: unread (20 bytes).
typedef int64_t(APE_CALL* SeekToTimeFunction)(APEDemuxer* demuxer, int64_t target, uint32_t unused3,
                                              uint32_t unused4);
// Slot 4. Argument 0: the demuxer (4 bytes).
typedef void(APE_CALL* ReleaseDemuxerFunction)(APEDemuxer* demuxer);
// Slot 5. Arguments 0: the demuxer; 1: unread (8 bytes).
typedef ExtraDataRecord*(APE_CALL* GetExtraDataFunction)(APEDemuxer* demuxer, uint32_t unused1);

struct FileInfoSupportEntry {
  char16_t name[kRegistrationNameUnits];  // 0
  uint32_t fourCC;                        // 256
  char16_t extension[kRegistrationNameUnits];  // 260, with its leading dot
  uint32_t hostParam;                     // 516
  ProbeFileInfoFunction probe;            // 520
};

struct DemuxInfoEntry {
  char16_t name[kRegistrationNameUnits];  // 0
  uint32_t fourCC;                        // 256
  uint32_t hostParam;                     // 260
  CreateDemuxerFunction createDemuxer;        // 264, slot 0
  GetMaxPacketSizeFunction getMaxPacketSize;  // 268, slot 1
  ReadPacketFunction readPacket;              // 272, slot 2
  SeekToTimeFunction seekToTime;              // 276, slot 3
  ReleaseDemuxerFunction releaseDemuxer;      // 280, slot 4
  GetExtraDataFunction getExtraData;          // 284, slot 5
};

#if APE_WIN32_HOST_LAYOUT
static_assert(sizeof(FileInfoSupportEntry) == 524, "FileInfoSupportEntry is 524 bytes");
static_assert(offsetof(FileInfoSupportEntry, name) == 0, "");
static_assert(offsetof(FileInfoSupportEntry, fourCC) == 256, "");
static_assert(offsetof(FileInfoSupportEntry, extension) == 260, "");
static_assert(offsetof(FileInfoSupportEntry, hostParam) == 516, "");
static_assert(offsetof(FileInfoSupportEntry, probe) == 520, "");

static_assert(sizeof(DemuxInfoEntry) == 288, "DemuxInfoEntry is 288 bytes");
static_assert(offsetof(DemuxInfoEntry, name) == 0, "");
static_assert(offsetof(DemuxInfoEntry, fourCC) == 256, "");
static_assert(offsetof(DemuxInfoEntry, hostParam) == 260, "");
static_assert(offsetof(DemuxInfoEntry, createDemuxer) == 264, "");
static_assert(offsetof(DemuxInfoEntry, getMaxPacketSize) == 268, "");
static_assert(offsetof(DemuxInfoEntry, readPacket) == 272, "");
static_assert(offsetof(DemuxInfoEntry, seekToTime) == 276, "");
static_assert(offsetof(DemuxInfoEntry, releaseDemuxer) == 280, "");
static_assert(offsetof(DemuxInfoEntry, getExtraData) == 284, "");
#endif

extern "C" {
// The file-information array: "APE File", "APE ", ".ape", 15, ProbeFileInfo;
// then the all-zero entry. The same address on every call.
const FileInfoSupportEntry* APE_CALL GetFileInfoSupport(void);
// The demuxer array: "APE Audio File Demuxer", "APE ", 15 and the six
// operations in slot order; then the all-zero entry. The same address on
// every call.
const DemuxInfoEntry* APE_CALL GetDemuxInfoArray(void);
}

#endif  // PLUGIN_REGISTRATION_H
