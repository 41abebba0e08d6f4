#!/usr/bin/env bash
# Build everything and run every test: unit tests on the test bench, the
# layering rules, the end-to-end tests of the built programs (the Windows
# build's under Wine), and a short run of every fuzz target.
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
# A few seconds of each fuzz target, and the inputs of crashes found before
# (a separate build with clang: tools/fuzz.sh says so when clang is missing).
tools/fuzz.sh short
