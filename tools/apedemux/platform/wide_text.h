// UTF-8 and Windows' UTF-16 text, each to the other: the crossing that this
// layer's Windows sources (*_win.cc) share. The platform layer uses only the
// standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_WIDE_TEXT_H
#define TOOLS_APEDEMUX_PLATFORM_WIDE_TEXT_H

#include <string>

std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

#endif  // TOOLS_APEDEMUX_PLATFORM_WIDE_TEXT_H
