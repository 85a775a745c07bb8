# The folders of the core are libraries whose arrows the build enforces.
#
# Every header is included by its path from the checkout ("link/comport.h").
# Putting the checkout itself on a core library's include path would let any
# folder include any other, so each library gets an include root of its own
# in the build tree that holds only a link to its own folder. A library sees
# its own headers and, through the usual propagation of include directories,
# those of the libraries it links: an include against the arrows does not
# compile.
#
# Where the file system cannot make a symbolic link (Windows without the
# developer setting), the checkout is used as the include root: the build
# still works, it just no longer polices the arrows.

set(ZORBIN_CORE_LIBRARIES "" CACHE INTERNAL "The libraries of the core")

# zorbin_core_library(<folder> SOURCES <file>... [LINKS <library>...])
# Sources are named per platform by the caller; nothing is globbed.
function(zorbin_core_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS")
  set(name zorbin_${folder})
  add_library(${name} STATIC ${arg_SOURCES})

  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      message(WARNING "No symbolic link for ${folder}/ (${linked}): its include arrows are not enforced")
      set(root ${CMAKE_SOURCE_DIR})
    endif()
  endif()
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${arg_LINKS} Threads::Threads)

  set(ZORBIN_CORE_LIBRARIES ${ZORBIN_CORE_LIBRARIES} ${name} CACHE INTERNAL "The libraries of the core")
endfunction()
