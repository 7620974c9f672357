# 64-bit Windows: x86_64-w64-mingw32-g++-posix, tests under wine64.
set(KELDRAMO_MINGW_PROCESSOR x86_64)
set(KELDRAMO_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
