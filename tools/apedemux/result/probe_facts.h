// What the module's probe told the host, as plain values.
#ifndef TOOLS_APEDEMUX_RESULT_PROBE_FACTS_H
#define TOOLS_APEDEMUX_RESULT_PROBE_FACTS_H

#include <cstdint>
#include <string>

// What the probe wrote into the host's records.
struct ProbeFacts {
  uint32_t fourCC = 0;
  std::string name;         // the record's name, UTF-8
  std::string description;  // the record's description, UTF-8
  double duration = 0;      // seconds
  int32_t bitRate = 0;      // bits per second
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
};

#endif  // TOOLS_APEDEMUX_RESULT_PROBE_FACTS_H
