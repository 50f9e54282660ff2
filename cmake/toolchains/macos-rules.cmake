# After CMake's Darwin platform rules: a module is a dylib that dlopen
# loads, as the host expects of a plug-in, not a bundle.
set(CMAKE_SHARED_MODULE_SUFFIX ".dylib")
set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-dynamiclib")
set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-dynamiclib")
