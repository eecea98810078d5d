#include "plugin/registration.h"

#include "probe/probe.h"

namespace {

// Constant-initialised, so complete before any code of the module runs; the
// zero entry that ends each array is value-initialised.
constexpr FileInfoSupportEntry kFileInfoSupport[2] = {
    {u"APE File", kAPEFourCC, u".ape", kRegistrationHostParam, &ProbeFileInfo},
    {},
};

constexpr DemuxInfoEntry kDemuxInfo[2] = {
    {u"APE Audio File Demuxer", kAPEFourCC, kRegistrationHostParam, &CreateDemuxer, &GetMaxPacketSize,
     &ReadPacket, &SeekToTime, &ReleaseDemuxer, &GetExtraData},
    {},
};

}  // namespace

extern "C" {

const FileInfoSupportEntry* APE_CALL GetFileInfoSupport(void) { return kFileInfoSupport; }

const DemuxInfoEntry* APE_CALL GetDemuxInfoArray(void) { return kDemuxInfo; }

}  // extern "C"
