// Paths as the tool holds them, UTF-8 text, and as the system opens them;
// a name inside a folder as the tool shows it. The platform layer uses only
// the standard library and the system.
#ifndef TOOLS_APEDEMUX_PLATFORM_PATHS_H
#define TOOLS_APEDEMUX_PLATFORM_PATHS_H

#include <filesystem>
#include <string>

// Every path inside the tool is UTF-8 text. These two are the only crossings
// between that text and the platform's own paths (wide on Windows), so that
// any file name opens and prints as it was typed.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// The path as the system opens it: on Windows its extended-length form
// ("\\?\C:\...", "\\?\UNC\server\share\..." for a share), made absolute,
// so that a path past 260 characters opens; elsewhere the path as it is.
std::filesystem::path OpenablePath(const std::string& utf8);

// |name| inside the folder |folder|, as the tool shows it: "tree/albums"
// ("tree\albums" on Windows); "tree/" + "albums" is "tree/albums".
std::string JoinedPath(const std::string& folder, const std::string& name);

// Whether |utf8| names a file or a folder that exists (one the tool may
// not be able to read included); false for an empty word.
bool PathExists(const std::string& utf8);

// Whether a backslash can be part of a file name: it can on Linux, and on
// Windows it parts the folders of a path.
bool BackslashMayBeInName();

// Whether the system takes two names that differ only in case for one file,
// as Windows does (NTFS and FAT, for every letter); Linux does not.
bool NamesIgnoreCase();

#endif  // TOOLS_APEDEMUX_PLATFORM_PATHS_H
