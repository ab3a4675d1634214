# A program or module built with debug information keeps it in FILE.debug
# beside it, found by gdb through the .gnu_debuglink it gets, as a
# distribution's -dbgsym package keeps it. In the file itself it is twenty
# times the code, and a start from a cold page cache reads much of it: on
# this kernel one page fault in a mapped file reads megabytes around it.
# A package build leaves it to dh_strip (ZEMRAK_SEPARATE_DEBUG_INFO=OFF).
option(ZEMRAK_SEPARATE_DEBUG_INFO "Move debug information into FILE.debug beside each program and module" ON)

function(separate_debug_info target)
  if(NOT ZEMRAK_SEPARATE_DEBUG_INFO OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
