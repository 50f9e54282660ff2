# Lists the headers each engine source file compiles with (the compiler's
# -H listing) and fails when one of them lies outside the engine and its
# door: the engine must not see the node, dialog, user area or custom GUI
# interfaces of the SDK.
#   cmake -DCOMPILER=<c++> -DROOT=<repository> -P EngineIncludes.cmake
cmake_minimum_required(VERSION 3.25)

set(allowed
    source/GlareMachine.h
    source/GlareMachine_internal.h
    source/HostInterface.h
    sdk/Bitmap.h
    sdk/Memory.h
    sdk/RenderBuffer.h
    sdk/hx_api.h)
file(GLOB sources "${ROOT}/source/GlareMachine*.cpp")
if(NOT sources)
    message(FATAL_ERROR "no engine sources below ${ROOT}/source")
endif()
foreach(source IN LISTS sources)
    execute_process(
        COMMAND "${COMPILER}" -std=c++17 -H -fsyntax-only "-I${ROOT}" "${source}"
        WORKING_DIRECTORY "${ROOT}"
        RESULT_VARIABLE result
        ERROR_VARIABLE listing
        OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${source} does not compile on its own:\n${listing}")
    endif()
    string(REGEX MATCHALL "(sdk|source)/[A-Za-z_]+\\.h" seen "${listing}")
    list(REMOVE_DUPLICATES seen)
    foreach(header IN LISTS seen)
        if(NOT header IN_LIST allowed)
            message(FATAL_ERROR "${source} sees ${header}")
        endif()
    endforeach()
    message(STATUS "${source}: ${seen}")
endforeach()
