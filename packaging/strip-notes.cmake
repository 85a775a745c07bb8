# Run by CPack on the staged files before they are packed. CPack strips the
# symbols; this also drops the compiler's .comment and the .note section, as
# Debian's own packaging tools do.
file(GLOB _programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
foreach(_program ${_programs})
  execute_process(
    COMMAND strip --remove-section=.comment --remove-section=.note "${_program}"
    RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "strip failed on ${_program}")
  endif()
endforeach()
