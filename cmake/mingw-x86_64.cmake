# 64-bit Windows with Debian's mingw-w64 x86_64 cross compiler: the release's
# apedemux.exe, whose tables have room for large files. The 32-bit build
# (mingw-i686.cmake) stays the one that tests the core under the DLL's ABI.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
