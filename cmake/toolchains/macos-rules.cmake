# After CMake's Darwin platform rules: a module is a dylib that dlopen
# loads, as the host expects of a plug-in, not a bundle.
set(CMAKE_SHARED_MODULE_SUFFIX ".dylib")
set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-dynamiclib")
set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-dynamiclib")

# Static libraries of universal objects are universal archives. (A list
# separator would split the build rule, so the architectures go as a
# comma-separated list.)
string(REPLACE ";" "," _halvix_architectures "${CMAKE_OSX_ARCHITECTURES}")
foreach(lang C CXX)
    set(CMAKE_${lang}_CREATE_STATIC_LIBRARY
        "\"${CMAKE_COMMAND}\" -DHALVIX_AR=${CMAKE_AR} -DHALVIX_LIPO=${HALVIX_LIPO} -DARCHITECTURES=${_halvix_architectures} -DARCHIVE=<TARGET> -P ${CMAKE_CURRENT_LIST_DIR}/macos-archive.cmake <OBJECTS>")
endforeach()
