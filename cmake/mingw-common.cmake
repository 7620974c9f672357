# Cross-build for Windows with mingw-w64 (scripts/setup-windows installs
# it), for the processor the including toolchain file names in
# KELDRAMO_MINGW_PROCESSOR, the tests run under its wine loader
# KELDRAMO_WINE_LOADER. The -posix compilers have std::thread; the default
# ones do not. Linked statically, so each .exe needs only the system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KELDRAMO_MINGW_PROCESSOR})
set(triplet ${KELDRAMO_MINGW_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# An optimised build is linked without its symbols (-s): the .exe files
# are what the ZIP ships, and debug information would make up most of them.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
# zlib too (libz-mingw-w64-dev): libz.a, not the import library of a DLL
# that a user's machine would not have.
set(ZLIB_USE_STATIC_LIBS ON)

# The tests run the built programs under wine (scripts/test-windows sets up
# a prefix of its own for them).
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELDRAMO_WINE_LOADER})
