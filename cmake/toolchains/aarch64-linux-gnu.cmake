# Cross build for aarch64-linux-gnu with Debian's cross compilers
# (g++-aarch64-linux-gnu) and their sysroot /usr/aarch64-linux-gnu. Programs
# built here run through qemu-user (qemu-aarch64), which ctest puts in front
# of each test command; scripts that start target programs read it from
# ICV_TEST_EMULATOR.
set(ICV_CROSS_TRIPLET aarch64-linux-gnu)
set(ICV_CROSS_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
