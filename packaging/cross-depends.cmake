# Read by CPack when it packs a cross build: zorbin-cli's Depends, which
# dpkg-shlibdeps cannot work out for a foreign architecture, from the
# program itself. It links the C library, the C++ library and GCC's runtime
# (checked: any other library is an error); the C library must be at least
# the newest GLIBC_ version its symbols name, the C++ library that of the
# compiler it was built with, as dpkg-shlibdeps gives for a native build.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(_program "${CPACK_ZORBIN_CLI_PROGRAM}")
execute_process(COMMAND "${CPACK_ZORBIN_OBJDUMP}" -p -T "${_program}"
                OUTPUT_VARIABLE _dump RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "${CPACK_ZORBIN_OBJDUMP} cannot read ${_program}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" _needed "${_dump}")
foreach(_line ${_needed})
  string(REGEX REPLACE "NEEDED +" "" _lib "${_line}")
  if(NOT _lib MATCHES "^(libc\\.so\\.6|libm\\.so\\.6|libstdc\\+\\+\\.so\\.6|libgcc_s\\.so\\.1|ld-linux[-a-z0-9]*\\.so\\.[0-9])$")
    message(FATAL_ERROR "zorbin-cli links ${_lib}: name its package in packaging/cross-depends.cmake")
  endif()
endforeach()
string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" _versions "${_dump}")
set(_glibc 2.17)
foreach(_v ${_versions})
  string(REPLACE "GLIBC_" "" _v ${_v})
  if(_v VERSION_GREATER _glibc)
    set(_glibc ${_v})
  endif()
endforeach()
string(REGEX MATCH "^[0-9]+" _gcc "${CPACK_ZORBIN_CXX_VERSION}")
set(CPACK_DEBIAN_${CPACK_ZORBIN_CLI_COMPONENT}_PACKAGE_DEPENDS
    "libc6 (>= ${_glibc}), libgcc-s1 (>= 3.0), libstdc++6 (>= ${_gcc})")
