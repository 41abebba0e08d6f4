#!/usr/bin/env bash
# Build everything and run every test: unit tests on the test bench, the
# layering rules, and the end-to-end tests of the built programs.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
