# Windows x86 (32-bit), cross-compiled with MinGW-w64. The top-level build
# adds -msse2 -mfpmath=sse for 32-bit x86, so float maths never runs on x87.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HALVIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
