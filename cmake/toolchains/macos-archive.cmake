# Archives universal objects as a universal archive, the form Apple's
# libtool gives: one archive per architecture, of that slice of every
# object, joined by llvm-lipo. ld64.lld reads the slice of the architecture
# it links; an archive of fat members would have no symbol index.
#   cmake -DHALVIX_AR=<llvm-ar> -DHALVIX_LIPO=<llvm-lipo> -DARCHIVE=<file>
#         -DARCHITECTURES=<arch>,<arch>... -P macos-archive.cmake <object>...
# The objects are the arguments after the script's own path.
set(objects "")
set(previous "")
set(after_script FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(after_script)
        list(APPEND objects "${CMAKE_ARGV${i}}")
    elseif(previous STREQUAL "-P")
        set(after_script TRUE)
    endif()
    set(previous "${CMAKE_ARGV${i}}")
endforeach()

string(REPLACE "," ";" ARCHITECTURES "${ARCHITECTURES}")
set(work ${ARCHIVE}.slices)
file(REMOVE_RECURSE ${work})
set(slices "")
foreach(arch ${ARCHITECTURES})
    file(MAKE_DIRECTORY ${work}/${arch})
    set(members "")
    set(n 0)
    foreach(object ${objects})
        get_filename_component(name ${object} NAME)
        # Objects of different folders may share a name; an archive member
        # is named by its file name alone.
        set(member ${work}/${arch}/${n}-${name})
        execute_process(COMMAND ${HALVIX_LIPO} ${object} -thin ${arch} -output ${member} RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "${object} has no ${arch} slice")
        endif()
        list(APPEND members ${member})
        math(EXPR n "${n} + 1")
    endforeach()
    execute_process(COMMAND ${HALVIX_AR} --format=darwin rcs ${work}/${arch}.a ${members} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "archiving the ${arch} slices of ${ARCHIVE} failed")
    endif()
    list(APPEND slices ${work}/${arch}.a)
endforeach()
file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${HALVIX_LIPO} -create ${slices} -output ${ARCHIVE} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "joining the slices of ${ARCHIVE} failed")
endif()
file(REMOVE_RECURSE ${work})
