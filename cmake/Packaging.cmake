# Installation and CPack archives. Both lay out what a host loads: the
# plug-in folder halvix/ holding the library and its res/ folder, under
# plugins/, and the host tool beside it in bin/, which finds the plug-in at
# <bin>/../plugins/halvix/ exactly as in the build tree.
#   cmake --install <build> --prefix <dir>
#   cpack --preset <preset>   (ZIP for Windows, TGZ for Linux and macOS)

include(${CMAKE_CURRENT_LIST_DIR}/Platforms.cmake)

set(HALVIX_INSTALL_PLUGIN_DIR plugins/halvix)

install(TARGETS halvix
    LIBRARY DESTINATION ${HALVIX_INSTALL_PLUGIN_DIR}
    RUNTIME DESTINATION ${HALVIX_INSTALL_PLUGIN_DIR}
    COMPONENT plugin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/ DESTINATION ${HALVIX_INSTALL_PLUGIN_DIR}/res COMPONENT plugin)
if(TARGET halvix-host)
    install(TARGETS halvix-host RUNTIME DESTINATION bin COMPONENT host)
endif()
# The OpenImageIO module, which the tool loads from <bin>/../lib/halvix/.
if(TARGET halvix-oiio)
    install(TARGETS halvix-oiio LIBRARY DESTINATION lib/halvix COMPONENT host)
endif()

if(WIN32)
    set(_halvix_os windows)
    set(CPACK_GENERATOR ZIP)
elseif(APPLE)
    set(_halvix_os macos)
    set(CPACK_GENERATOR TGZ)
else()
    string(TOLOWER ${CMAKE_SYSTEM_NAME} _halvix_os)
    set(CPACK_GENERATOR TGZ)
endif()
list(LENGTH CMAKE_OSX_ARCHITECTURES _halvix_slices)
if(APPLE AND _halvix_slices GREATER 1)
    set(_halvix_arch universal)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(_halvix_arch arm64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_halvix_arch x86)
else()
    set(_halvix_arch x64)
endif()

set(CPACK_PACKAGE_NAME halvix)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Norvane Glare: a glare video-post plug-in and the halvix-host tool")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME halvix-${PROJECT_VERSION}-${_halvix_os}-${_halvix_arch})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
# Symbols stay out of the archives; macOS is left as linked, since no
# Mach-O strip is known to work here.
if(NOT APPLE)
    set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
