# Shared part of the Windows toolchains: Debian's MinGW-w64 compilers of the
# posix thread model (std::thread needs it), set up by the file that
# includes this one with HALVIX_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${HALVIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALVIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The binaries need no MinGW runtime DLL beside them: the C and C++
# runtimes, winpthreads and zlib are linked in.
set(_halvix_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_halvix_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_halvix_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_halvix_static}")
set(ZLIB_USE_STATIC_LIBS ON)

# Tests and tools run under wine. Test discovery happens when ctest runs,
# so that building needs no wine.
find_program(HALVIX_WINE NAMES wine)
if(HALVIX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVIX_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Header-only packages of the build machine, without its C headers.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross-packages/nlohmann_json CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross-packages/CLI11 CACHE PATH "")
# pkg-config sees the target's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${HALVIX_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
