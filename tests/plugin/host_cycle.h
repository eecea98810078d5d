// One stream taken through the module as a host takes it, through the
// registration entries only: the probe, then a demuxer that reads every
// packet, seeks to several targets with packets after each, and is
// released. The result is what the host saw, as text: the probe's figures,
// the extra data, and each packet's length, timestamp, prefix and a hash of
// its bytes. The same stream gives the same text from every run, on any
// thread, as long as the module keeps no state between demuxers.
//
// The records the stand-in host library hands out stay with it until its
// reset.
#ifndef TESTS_PLUGIN_HOST_CYCLE_H
#define TESTS_PLUGIN_HOST_CYCLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_library.h"
#include "tests/plugin/module_entries.h"

// When |extraData| is not null it receives the record GetExtraData handed
// out (null when it gave none), which the host then holds.
std::string HostCycle(const ModuleEntries& module, const std::vector<uint8_t>& stream,
                      const ExtraDataRecord** extraData = nullptr);

#endif  // TESTS_PLUGIN_HOST_CYCLE_H
