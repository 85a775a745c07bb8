# Run by CPack on the staged files before they are packed, for every
# package's folder. CPack strips the symbols; this also drops the compiler's
# .comment and the .note section, as Debian's own packaging tools do, with
# the strip of the programs' target.
if(CPACK_ZORBIN_STRIP)
  set(_strip "${CPACK_ZORBIN_STRIP}")
else()
  set(_strip strip)
endif()
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_program ${_files})
  if(NOT _program MATCHES "/usr/bin/[^/]+$" OR IS_SYMLINK "${_program}")
    continue()
  endif()
  execute_process(
    COMMAND "${_strip}" --remove-section=.comment --remove-section=.note "${_program}"
    RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "${_strip} failed on ${_program}")
  endif()
endforeach()
