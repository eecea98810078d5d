/*
 * Divides in double, so JSON gets seconds that are not rounded to microseconds.
 */
#include "tools/apedemux/render/json_numbers.h"

Json BlocksAsSecondsJson(uint64_t blocks, uint32_t sampleRate) {
  if (sampleRate == 0) return nullptr;
  return static_cast<double>(blocks) / static_cast<double>(sampleRate);
}
