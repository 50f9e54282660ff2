# macOS, universal (x86-64 and arm64): the plug-in alone, built on Debian
# without a macOS SDK. Debian's clang compiles every source for both Apple
# targets at once (x86-64 from macOS 10.13, arm64 from macOS 11, the first
# for arm64) against libc++'s headers and glibc's C headers of the same
# architecture (the plug-in only uses functions whose names and types both
# C libraries share); ld64.lld links each slice against text stubs of
# libSystem and libc++ that list exactly the symbols the plug-in may use,
# and the driver joins the slices with llvm-lipo. See docs/platforms.md for
# what this does and does not prove.
set(CMAKE_SYSTEM_NAME Darwin)
# CMake wants one processor; the architectures built are CMAKE_OSX_ARCHITECTURES.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HALVIX_MACOS_MIN 10.13)
set(CMAKE_OSX_ARCHITECTURES x86_64 arm64 CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET ${HALVIX_MACOS_MIN} CACHE STRING "")
# Keeps CMake from asking xcrun for an SDK.
set(CMAKE_OSX_SYSROOT "/" CACHE PATH "")

find_program(HALVIX_CLANG NAMES clang-14 clang REQUIRED)
find_program(HALVIX_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${HALVIX_CLANG})
set(CMAKE_CXX_COMPILER ${HALVIX_CLANGXX})
# The deployment target applies to x86-64; clang raises it to 11 for arm64.
set(CMAKE_C_COMPILER_TARGET x86_64-apple-macos${HALVIX_MACOS_MIN})
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos${HALVIX_MACOS_MIN})
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar)

# With several -arch options clang runs "lipo" to join the slices of each
# object and of the linked dylib; Debian names it llvm-lipo, so the driver
# is pointed at a folder where it goes by that name.
find_program(HALVIX_LIPO NAMES llvm-lipo-14 llvm-lipo REQUIRED)
set(_halvix_tools ${CMAKE_BINARY_DIR}/macos-tools)
if(NOT EXISTS ${_halvix_tools}/lipo)
    file(MAKE_DIRECTORY ${_halvix_tools})
    file(CREATE_LINK ${HALVIX_LIPO} ${_halvix_tools}/lipo SYMBOLIC)
endif()

find_path(HALVIX_LIBCXX_INCLUDE_DIR __config PATHS /usr/lib/llvm-14/include/c++/v1 /usr/include/c++/v1 NO_DEFAULT_PATH)
if(NOT HALVIX_LIBCXX_INCLUDE_DIR)
    message(FATAL_ERROR "The macOS build needs libc++'s headers (scripts/setup.sh --cross)")
endif()
foreach(triple x86_64-linux-gnu aarch64-linux-gnu)
    if(NOT EXISTS /usr/include/${triple}/bits/wordsize.h)
        message(FATAL_ERROR "The macOS build needs glibc's ${triple} headers (scripts/setup.sh --cross)")
    endif()
endforeach()
# Clang predefines __nonnull for Apple targets, which glibc's headers use as
# a macro of their own; _GNU_SOURCE declares the POSIX parts libc++ uses.
# glibc's architecture-specific headers are those of each slice's own
# architecture (word size, long double, the stubs of missing functions).
set(_halvix_c_flags "-B ${_halvix_tools} -U__nonnull -D_GNU_SOURCE -Xarch_x86_64 -idirafter/usr/include/x86_64-linux-gnu -Xarch_arm64 -idirafter/usr/include/aarch64-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${_halvix_c_flags}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${HALVIX_LIBCXX_INCLUDE_DIR} ${_halvix_c_flags}")

# Modules are Mach-O dylibs (not bundles), linked by ld64.lld against the
# project's stubs only, exporting c4d_main alone.
set(HALVIX_MACOS_STUBS ${CMAKE_CURRENT_LIST_DIR}/../../platform/macos)
get_filename_component(HALVIX_MACOS_STUBS ${HALVIX_MACOS_STUBS} ABSOLUTE)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/macos-rules.cmake)
set(CMAKE_MODULE_LINKER_FLAGS_INIT
    "-B ${_halvix_tools} -fuse-ld=lld -Wno-unused-command-line-argument -nostdlib ${HALVIX_MACOS_STUBS}/libSystem.tbd ${HALVIX_MACOS_STUBS}/libc++.tbd -Wl,-exported_symbol,_c4d_main -Wl,-dead_strip")

# Nothing here can link an executable, so CMake's compiler checks build a
# static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
