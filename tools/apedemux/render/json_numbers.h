// Numbers as the JSON document holds them.
#ifndef TOOLS_APEDEMUX_RENDER_JSON_NUMBERS_H
#define TOOLS_APEDEMUX_RENDER_JSON_NUMBERS_H

#include <cstdint>

#include "tools/apedemux/render/json_document.h"

// |blocks| at |sampleRate| as seconds, or null for a sample rate of 0.
Json BlocksAsSecondsJson(uint64_t blocks, uint32_t sampleRate);

#endif  // TOOLS_APEDEMUX_RENDER_JSON_NUMBERS_H
