#!/usr/bin/env bash
# Build everything and run every test: unit tests on the test bench, the
# layering rules, the end-to-end tests of the built programs, and a short run
# of every fuzz target.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)"
(cd build && ctest --output-on-failure -j "$(nproc)" "$@")
# A few seconds of each fuzz target, and the inputs of crashes found before
# (a separate build with clang: tools/fuzz.sh says so when clang is missing).
tools/fuzz.sh short
