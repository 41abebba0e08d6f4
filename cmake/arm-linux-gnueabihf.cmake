# Linux on 32-bit ARM (Debian armhf: ARMv7 with hardware floating point, the
# older Raspberry Pi systems), built here with Debian's cross compiler and the
# armhf libraries installed beside the machine's own:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Like every 32-bit Linux build it has 64-bit file offsets and times
# (CMakeLists.txt), as Debian builds its armhf packages.
set(VELMORA_CROSS_TRIPLET arm-linux-gnueabihf)
set(VELMORA_CROSS_QEMU qemu-arm)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
