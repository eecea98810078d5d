// Names and text as output shows them: one line, no byte of them raw to the
// terminal; and what the escaping needs to know of UTF-8.
#ifndef TOOLS_APEDEMUX_RENDER_SHOWN_NAME_H
#define TOOLS_APEDEMUX_RENDER_SHOWN_NAME_H

#include <cstddef>
#include <string>

// A name (a path, a word of the command line) as text output shows it: one
// line, no byte of it raw to the terminal, nothing of it hidden or reordered.
// A control character is escaped as "\n", "\t", "\r" or "\x1b" (C1 controls
// as their bytes, "\xc2\x9b"); so, as their bytes, are the characters that
// would reorder or hide what the line shows: the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069, "\xe2\x80\xae"
// for U+202E), the zero-width and invisible format characters (U+200B to
// U+200D, U+2060, U+FEFF), the line and paragraph separators (U+2028,
// U+2029) and the noncharacters (U+FDD0 to U+FDEF, U+FFFE, U+FFFF and the
// last two of every plane). A byte that is not part of valid UTF-8 is
// escaped as "\xfe", and a backslash, where a name can hold one (not on
// Windows, where it parts the folders), is doubled. Everything else, letters
// of any script included, is shown as it is.
std::string ShownName(const std::string& name);
// Text that is no name (a tag's value) escaped the same way, its backslashes
// doubled on every platform.
std::string ShownText(const std::string& text);
// The bytes of |text|'s first |characters| characters (a byte that is not
// part of valid UTF-8 counts as one).
size_t Utf8PrefixBytes(const std::string& text, size_t characters);
// Whether |text| is valid UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF).
bool IsUtf8(const std::string& text);

#endif  // TOOLS_APEDEMUX_RENDER_SHOWN_NAME_H
