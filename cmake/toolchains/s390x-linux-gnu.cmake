# Cross build for s390x-linux-gnu with Debian's cross compilers
# (g++-s390x-linux-gnu) and their sysroot /usr/s390x-linux-gnu. Programs
# built here run through qemu-user (qemu-s390x), which ctest puts in front
# of each test command; scripts that start target programs read it from
# ICV_TEST_EMULATOR.
set(ICV_CROSS_TRIPLET s390x-linux-gnu)
set(ICV_CROSS_QEMU qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake")
