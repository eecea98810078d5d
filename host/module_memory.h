// The one door to the module's own memory.
//
// Every allocation the module makes for itself (demuxers, stream infos, frame
// and seek tables, the fallback extra-data record) goes through this pair.
// The definitions are chosen at link time: module_memory_default.cc for the
// DLL and the tool, a counting one with fault injection for the tests. Host
// records are never allocated or freed here.
#ifndef HOST_MODULE_MEMORY_H
#define HOST_MODULE_MEMORY_H

#include <cstddef>

// Room for `count` objects of `size` bytes, uninitialised, or null when the
// product overflows or the memory is not there. A product of 0 still yields a
// distinct, freeable pointer, so an empty table is present but empty.
void* ModuleAllocate(size_t count, size_t size);

// Frees what ModuleAllocate returned; null is allowed.
void ModuleFree(void* block);

#endif  // HOST_MODULE_MEMORY_H
