# The part the Linux cross builds share; cmake/toolchain-aarch64-linux-gnu.cmake
# and cmake/toolchain-arm-linux-gnueabihf.cmake set ZORBIN_CROSS_TRIPLE and
# ZORBIN_CROSS_PROCESSOR and include it.
#
# Debian's cross compilers keep the target's C library and their own runtime
# under /usr/<triple>, which becomes the only root searched for libraries,
# headers and packages: nothing of the build machine's own /usr/lib or
# /usr/include can get into a target program. The header-only libraries
# (CLI11, the JSON library) are taken through links of their own folders
# (cli/, tools/zorbin-sim/). GoogleTest is built from /usr/src/googletest
# (tests/). The window is not built: there is no Qt for the target here.
#
# Tests run under qemu-user with the target's loader and libraries from that
# root; scripts/qemu-binfmt also lets the programs the tests start (zorbin-cli,
# its workers) run the same way.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZORBIN_CROSS_PROCESSOR})

set(ZORBIN_CROSS_ROOT /usr/${ZORBIN_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${ZORBIN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZORBIN_CROSS_TRIPLE}-g++)
set(CMAKE_STRIP ${ZORBIN_CROSS_TRIPLE}-strip CACHE FILEPATH "The target's strip")
set(CMAKE_OBJCOPY ${ZORBIN_CROSS_TRIPLE}-objcopy CACHE FILEPATH "The target's objcopy")

set(CMAKE_FIND_ROOT_PATH ${ZORBIN_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ZORBIN_BUILD_UI OFF CACHE BOOL "Build the Qt window (needs Qt 6 Widgets)")

set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORBIN_CROSS_QEMU} -L ${ZORBIN_CROSS_ROOT})
