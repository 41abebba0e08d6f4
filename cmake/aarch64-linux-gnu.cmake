# Linux on 64-bit ARM (Debian arm64: a Raspberry Pi 3, 4 or 5 with a 64-bit
# system), built here with Debian's cross compiler and the arm64 libraries
# installed beside the machine's own (dpkg --add-architecture arm64;
# tools/install-deps.sh --cross does both):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The tests run under qemu-user, with the target's libraries from Debian's
# arm64 packages.
set(VELMORA_CROSS_TRIPLET aarch64-linux-gnu)
set(VELMORA_CROSS_QEMU qemu-aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
