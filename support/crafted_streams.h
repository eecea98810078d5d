// The crafted streams, one catalogue: streams that the fixture writer
// builds with a field set to what no encoder writes (offsets that decrease,
// sizes near 2^31 and 2^32, frame counts at the limit, seek tables of a few
// bytes, descriptor and header lengths far off) and the well-formed streams
// they are cut from; the streams at the edges of what encoders write (every
// old-layout flag, frames off the 4-byte grid, the versions at the edges of
// the window); and the streams the tool's tests show it turning down. Each
// entry states what a host gets: the crafted-stream suite holds every entry
// to it, the fuzz seeds start from each one, and the tool's fixtures take
// theirs by name.
#ifndef SUPPORT_CRAFTED_STREAMS_H
#define SUPPORT_CRAFTED_STREAMS_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/ape_fixture.h"

enum class CraftedOutcome {
  kRejected,  // the probe and CreateDemuxer both return their failure values
  kOpens,     // both take it, and every packet fits the packet size reported
};

struct CraftedStreamCase {
  std::string name;  // a test name: letters and digits
  Bytes bytes;
  CraftedOutcome outcome;
  std::optional<uint32_t> packets;  // for a stream that opens: the packets delivered to the end
};

// Test parameters print as the entry's name.
inline void PrintTo(const CraftedStreamCase& c, std::ostream* os) { *os << c.name; }

// Every entry, in one order; built on first use.
const std::vector<CraftedStreamCase>& CraftedStreamCatalogue();
// The entry called |name|, which must be one of them.
const CraftedStreamCase& CraftedStream(const std::string& name);

#endif  // SUPPORT_CRAFTED_STREAMS_H
