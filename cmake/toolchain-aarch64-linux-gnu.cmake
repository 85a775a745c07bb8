# Cross build for arm64 (Debian's aarch64-linux-gnu cross compiler), tests under
# qemu-aarch64: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(ZORBIN_CROSS_TRIPLE aarch64-linux-gnu)
set(ZORBIN_CROSS_PROCESSOR aarch64)
set(ZORBIN_CROSS_QEMU qemu-aarch64)
set(ZORBIN_CROSS_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-cross.cmake)
