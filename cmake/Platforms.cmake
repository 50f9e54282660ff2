# What the deliverables need of each platform beyond the common build.

# Windows: halvix-host runs with UTF-8 as its code page, so that paths with
# non-ASCII characters reach it through argv as the UTF-8 it works in.
if(WIN32 AND TARGET halvix-host)
    enable_language(RC)
    target_sources(halvix-host PRIVATE ${CMAKE_SOURCE_DIR}/platform/windows/halvix-host.rc)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/windows/halvix-host.rc APPEND PROPERTY
        OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/halvix-host.manifest)
endif()

# macOS: the plug-in's install name is found through the loading host's
# search path, not through this build tree.
if(APPLE)
    target_link_options(halvix PRIVATE "LINKER:-install_name,@rpath/halvix.dylib")
endif()
