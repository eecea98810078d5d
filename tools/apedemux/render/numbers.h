// The number forms the renderers share: seconds, hex, counts.
#ifndef TOOLS_APEDEMUX_RENDER_NUMBERS_H
#define TOOLS_APEDEMUX_RENDER_NUMBERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The shortest decimal text that reads back as |value|: "4.8", "16".
std::string ShortestDecimal(double value);
// 100-nanosecond ticks as seconds, exactly: 16000000 -> "1.6", -1 -> "-0.0000001".
std::string TicksAsSeconds(int64_t ticks);
// |blocks| at |sampleRate| as seconds with six decimals, rounded: 156556 at
// 44100 -> "3.550023"; "-" for a sample rate of 0.
std::string BlocksAsSeconds(uint64_t blocks, uint32_t sampleRate);
// "0x0020"
std::string Hex16(uint32_t value);
// "0x20455041"
std::string Hex32(uint32_t value);
// "1a2b3c4d"
std::string Crc32Text(uint32_t value);
// "96 0f b8 0b 20 00"
std::string HexBytes(const uint8_t* bytes, size_t n, const char* separator);
std::string HexBytes(const std::vector<uint8_t>& bytes, const char* separator);
// The four bytes of a code, low byte first, as text: 0x20455041 -> "APE ".
std::string FourCCText(uint32_t code);
// The decimal digits of |v|: 0 -> 1, 10 -> 2.
size_t Digits(uint64_t v);
// "1 frame", "3 frames"
std::string Counted(uint64_t n, const char* one, const char* many);

#endif  // TOOLS_APEDEMUX_RENDER_NUMBERS_H
