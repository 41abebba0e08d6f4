# What the Linux cross toolchain files share: Debian's cross compiler for
# VELMORA_CROSS_TRIPLET, the target's libraries (libtelnet, GoogleTest) from
# Debian's multiarch folders /usr/lib/TRIPLET and /usr/include, and qemu-user
# to run the target's programs where the build's tests run them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${VELMORA_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELMORA_CROSS_TRIPLET})
# The programs run with the target's own C and C++ libraries (libc6:arm64 and
# so on, as on the target), not the cross compiler's copies under -L
# /usr/TRIPLET: with -L, a forked child hangs or dies in qemu-user 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_CROSS_QEMU})
# Libraries and packages of the target only: never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
# The .tar.gz beside the PC's: velmora-VERSION-Linux-arm64.tar.gz.
set(CPACK_SYSTEM_NAME Linux-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
