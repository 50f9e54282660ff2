# Header-only Debian packages in a cross build: their headers suit every
# target, but their own package files would put all of /usr/include, the
# build machine's C headers included, on the include path. Here a folder of
# the build tree that links to the package's headers alone is used instead.
#   halvix_cross_headers(<target> <folder under /usr/include>)
function(halvix_cross_headers target folder)
    if(TARGET ${target})
        return()
    endif()
    string(MAKE_C_IDENTIFIER ${target} name)
    set(dir ${CMAKE_BINARY_DIR}/cross-headers/${name})
    file(MAKE_DIRECTORY ${dir})
    if(NOT EXISTS ${dir}/${folder})
        file(CREATE_LINK /usr/include/${folder} ${dir}/${folder} SYMBOLIC)
    endif()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()
