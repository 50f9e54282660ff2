# macOS x86-64: the plug-in alone, built on Debian without a macOS SDK.
# Debian's clang compiles for the Apple target against libc++'s headers and
# glibc's C headers (the plug-in only uses functions whose names and types
# both C libraries share); ld64.lld links the Mach-O dylib against text
# stubs of libSystem and libc++ that list exactly the symbols the plug-in
# may use. See docs/platforms.md for what this does and does not prove.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HALVIX_MACOS_MIN 10.13)
set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "")
set(CMAKE_OSX_DEPLOYMENT_TARGET ${HALVIX_MACOS_MIN} CACHE STRING "")
# Keeps CMake from asking xcrun for an SDK.
set(CMAKE_OSX_SYSROOT "/" CACHE PATH "")

find_program(HALVIX_CLANG NAMES clang-14 clang REQUIRED)
find_program(HALVIX_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_C_COMPILER ${HALVIX_CLANG})
set(CMAKE_CXX_COMPILER ${HALVIX_CLANGXX})
set(CMAKE_C_COMPILER_TARGET x86_64-apple-macos${HALVIX_MACOS_MIN})
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos${HALVIX_MACOS_MIN})
find_program(CMAKE_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-14 llvm-install-name-tool)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib)

find_path(HALVIX_LIBCXX_INCLUDE_DIR __config PATHS /usr/lib/llvm-14/include/c++/v1 /usr/include/c++/v1 NO_DEFAULT_PATH)
if(NOT HALVIX_LIBCXX_INCLUDE_DIR)
    message(FATAL_ERROR "The macOS build needs libc++'s headers (scripts/setup.sh --cross)")
endif()
# Clang predefines __nonnull for Apple targets, which glibc's headers use as
# a macro of their own; _GNU_SOURCE declares the POSIX parts libc++ uses.
set(_halvix_c_flags "-U__nonnull -D_GNU_SOURCE -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${_halvix_c_flags}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${HALVIX_LIBCXX_INCLUDE_DIR} ${_halvix_c_flags}")

# Modules are Mach-O dylibs (not bundles), linked by ld64.lld against the
# project's stubs only, exporting c4d_main alone.
set(HALVIX_MACOS_STUBS ${CMAKE_CURRENT_LIST_DIR}/../../platform/macos)
get_filename_component(HALVIX_MACOS_STUBS ${HALVIX_MACOS_STUBS} ABSOLUTE)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/macos-rules.cmake)
set(CMAKE_MODULE_LINKER_FLAGS_INIT
    "-fuse-ld=lld -Wno-unused-command-line-argument -nostdlib ${HALVIX_MACOS_STUBS}/libSystem.tbd ${HALVIX_MACOS_STUBS}/libc++.tbd -Wl,-exported_symbol,_c4d_main -Wl,-dead_strip")

# Nothing here can link an executable, so CMake's compiler checks build a
# static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
