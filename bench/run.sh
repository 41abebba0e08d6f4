#!/usr/bin/env bash
# Build the benchmarks in build-bench/ (release) and run them.
#   bench/run.sh [idle seconds] [bytes]
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
build-bench/bench/idle_bench "$@"
build-bench/bench/com_bench
[[ -x build-bench/bench/heartbeat_bench ]] && build-bench/bench/heartbeat_bench
