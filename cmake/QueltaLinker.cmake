# The linker. GNU ld spends most of a Debug link copying and relocating the
# debug sections of the client's libraries one after the other; mold does
# the same work on every core and links the test program in a fraction of
# the time (docs/build.md). "auto" takes mold when it is installed
# (scripts/install-deps installs it), else lld, else the compiler's own
# default; a named linker that does not work stops the configure.
set(QUELTA_LINKER auto CACHE STRING "Linker: auto, mold, lld, gold, bfd or default (the compiler's own)")
set_property(CACHE QUELTA_LINKER PROPERTY STRINGS auto mold lld gold bfd default)

include(CheckLinkerFlag)
if(QUELTA_LINKER STREQUAL "auto")
  set(quelta_linker_candidates mold lld)
elseif(QUELTA_LINKER STREQUAL "default")
  set(quelta_linker_candidates)
else()
  set(quelta_linker_candidates ${QUELTA_LINKER})
endif()
set(QUELTA_LINKER_USED default)
foreach(linker ${quelta_linker_candidates})
  # The result is cached under the linker's name, so a reconfigure does not
  # try again.
  check_linker_flag(CXX -fuse-ld=${linker} QUELTA_LINKER_${linker}_WORKS)
  if(QUELTA_LINKER_${linker}_WORKS)
    add_link_options(-fuse-ld=${linker})
    set(QUELTA_LINKER_USED ${linker})
    break()
  elseif(NOT QUELTA_LINKER STREQUAL "auto")
    message(FATAL_ERROR "QUELTA_LINKER=${QUELTA_LINKER}: the compiler cannot link with -fuse-ld=${linker} "
                        "(is it installed? scripts/install-deps installs mold)")
  endif()
endforeach()
message(STATUS "Linker: ${QUELTA_LINKER_USED}")
