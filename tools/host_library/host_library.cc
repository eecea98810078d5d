// The five functions of the host's media-information library, each record
// one of the calling thread's session (see session_records.h).
#include "host/host_library.h"
#include "host/host_records.h"
#include "tools/host_library/session_records.h"

extern "C" {

MediaFileInfo* APE_CALL MFICreate(void) {
  return static_cast<MediaFileInfo*>(AllocateHostRecord(sizeof(MediaFileInfo)));
}

void* APE_CALL MFIAddProgram(MediaFileInfo* info, uint32_t, uint32_t) {
  auto* program = static_cast<MfiProgram*>(AllocateHostRecord(sizeof(MfiProgram)));
  if (info != nullptr) info->program = program;
  return program;
}

void* APE_CALL MFIAddStream(MfiProgram* program, uint32_t, uint32_t, uint32_t) {
  auto* stream = static_cast<MfiStream*>(AllocateHostRecord(sizeof(MfiStream)));
  if (program != nullptr) program->stream = stream;
  return stream;
}

ExtraDataRecord* APE_CALL MallocExtraData(void) {
  return static_cast<ExtraDataRecord*>(AllocateHostRecord(sizeof(ExtraDataRecord)));
}

void* APE_CALL KXMalloc(uint32_t size) { return AllocateHostRecord(size); }

}  // extern "C"
