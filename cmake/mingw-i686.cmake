# 32-bit Windows: i686-w64-mingw32-g++-posix, tests under 32-bit wine.
set(KELDRAMO_MINGW_PROCESSOR i686)
set(KELDRAMO_WINE_LOADER /usr/lib/wine/wine)
# Without SSE in the 32-bit baseline, GCC notes (-Wpsabi) each function
# that takes or returns a vector type: such a value is passed otherwise
# than by a build with SSE or by GCC before 4.6. Only the ABI note: every
# object of these programs comes from this one compiler with these flags,
# linked statically, so no call crosses that line.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
