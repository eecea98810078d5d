#include "ape/stream_info.h"

#include <cstring>

#include "host/module_memory.h"

APEStreamInfo* CreateAPEStreamInfo() {
  void* block = ModuleAllocate(1, sizeof(APEStreamInfo));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(APEStreamInfo));
  return static_cast<APEStreamInfo*>(block);
}

void ReleaseAPEStreamTables(APEStreamInfo* info) {
  ModuleFree(info->frames);
  info->frames = nullptr;
  ModuleFree(info->seekTable);
  info->seekTable = nullptr;
}

void DestroyAPEStreamInfo(APEStreamInfo* info) {
  if (info == nullptr) return;
  ReleaseAPEStreamTables(info);
  ModuleFree(info);
}

int64_t APEFrameDuration(uint32_t blocksPerFrame) {
  // Each operation is rounded to double; the largest quotient (about 9.3e11)
  // fits a signed 64-bit value, so the truncation is defined.
  const double seconds = static_cast<double>(blocksPerFrame) / 46080.0;
  return static_cast<int64_t>(seconds * 10000000.0);
}
