# 32-bit Windows: i686-w64-mingw32-g++-posix, tests under 32-bit wine.
set(KELDRAMO_MINGW_PROCESSOR i686)
set(KELDRAMO_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
