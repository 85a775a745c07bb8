# Cross build for armhf (Debian's arm-linux-gnueabihf cross compiler), tests under
# qemu-arm: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake
set(ZORBIN_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZORBIN_CROSS_PROCESSOR armv7l)
set(ZORBIN_CROSS_QEMU qemu-arm)
set(ZORBIN_CROSS_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
