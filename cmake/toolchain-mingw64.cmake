# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, for std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
#
# Executables are linked statically: under wine (and on a machine without
# the toolchain's runtime DLLs) a program that needs libstdc++-6.dll exits
# without a word. Tests run under wine through scripts/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt for Windows lives outside the mingw root: scripts/setup-qt-mingw puts it
# in ~/.cache/zorbin (ZORBIN_QT_MINGW names another tree), and any
# CMAKE_PREFIX_PATH is searched too. Packages are looked for under the roots
# only, so each of them becomes a root. moc, rcc and uic are the host's own
# Qt tools of the same version.
if(NOT ZORBIN_QT_MINGW)
  if(DEFINED ENV{ZORBIN_QT_MINGW})
    set(ZORBIN_QT_MINGW $ENV{ZORBIN_QT_MINGW})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(ZORBIN_QT_MINGW $ENV{XDG_CACHE_HOME}/zorbin/qt6-mingw64-6.4.2)
  else()
    set(ZORBIN_QT_MINGW $ENV{HOME}/.cache/zorbin/qt6-mingw64-6.4.2)
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZORBIN_QT_MINGW)
if(EXISTS ${ZORBIN_QT_MINGW}/lib/cmake/Qt6/Qt6Config.cmake)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZORBIN_QT_MINGW})
endif()
foreach(_prefix ${CMAKE_PREFIX_PATH})
  list(APPEND CMAKE_FIND_ROOT_PATH ${_prefix})
endforeach()
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
