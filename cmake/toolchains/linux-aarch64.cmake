# Linux aarch64, cross-compiled with Debian's GCC for aarch64-linux-gnu.
# The C and C++ runtimes are the cross toolchain's (/usr/aarch64-linux-gnu);
# zlib, for the built-in image back-end, is Debian's arm64 package
# (multiarch, /usr/lib/aarch64-linux-gnu), which the cross compiler finds
# on its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Tests and tools run under qemu's user-mode emulation, through the script
# that scripts/cross.sh uses as well. Test discovery happens when ctest
# runs, so that building needs no qemu.
find_program(HALVIX_QEMU NAMES qemu-aarch64)
if(HALVIX_QEMU)
    get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../../platform/linux-arm64/run.sh ABSOLUTE)
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Header-only packages of the build machine, as in the other cross builds.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross-packages/nlohmann_json CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross-packages/CLI11 CACHE PATH "")
