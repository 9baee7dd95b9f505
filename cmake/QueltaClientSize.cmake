# The client's own code is compiled for size in optimised builds. A
# program's code is mapped in 64 KB windows around each page it touches,
# and a start touches code all over the executable: its resident pages
# follow the size of the whole, not of what runs. Compiled for size, the
# code is 38 % smaller and the login page holds 0.6 MB less; the screens
# spend their time in Qt, not in loops of their own, and the CPU time by the
# first frame did not change (docs/startup.md). Leaving out what nothing
# calls (--gc-sections) saved 18 KB and was not kept. Debug builds (the
# tests) are left as they are.
option(QUELTA_SIZE_OPTIMISED "Compile the client's own code for size in optimised builds" ON)

function(quelta_optimise_for_size)
  if(NOT QUELTA_SIZE_OPTIMISED)
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
  endforeach()
endfunction()
