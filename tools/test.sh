#!/usr/bin/env bash
# Build everything and run every test: unit tests on the test bench, the
# layering rules, the end-to-end tests of the built programs (the Windows
# build's under Wine), the ARM cross builds' tests under emulation, and a short
# run of every fuzz target.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)"
# The Windows build beside it: its unit tests run under Wine, and its programs
# in the end-to-end tests of the native build.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVELMORA_TESTS=ON >/dev/null
cmake --build build-win -j "$(nproc)"
(cd build && ctest --output-on-failure -j "$(nproc)" "$@")
(cd build-win && ctest --output-on-failure -j "$(nproc)" "$@")
# Linux on ARM: each cross build (the DOS programs from build/), its unit
# tests and its door's call on the sample board under qemu-user, its package;
# for armhf, the 32-bit one, the end-to-end files too.
for cross in arm64:aarch64-linux-gnu:OFF armhf:arm-linux-gnueabihf:ON; do
  IFS=: read -r arch toolchain e2e <<<"$cross"
  dir=build-$arch
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_TESTS=ON -DVELMORA_HOST_BUILD="$PWD/build" -DVELMORA_EMULATED_E2E="$e2e" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" "$@")
done
# A few seconds of each fuzz target, and the inputs of crashes found before
# (a separate build with clang: tools/fuzz.sh says so when clang is missing).
tools/fuzz.sh short
