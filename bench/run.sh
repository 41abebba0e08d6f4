#!/usr/bin/env bash
# Build the benchmarks in build-bench/ (release) and run them all; each prints
# its figures as table rows with the machine and the date.
#   bench/run.sh          the full runs (about fourteen minutes)
#   bench/run.sh quick    shorter waits and fewer round trips (about two minutes)
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
b=build-bench/bench
if [[ ${1:-} == quick ]]; then
  $b/keywait_bench 5 1000 1000
  $b/door_bench all 20 4
  $b/idle_bench 3 100
  $b/com_bench 4 200
  bench/dosbox_call.py 1
  bench/dosbox_idle.py 1 auto
  [[ -x build-win/velmora.exe ]] && bench/wine_door.py 1
else
  $b/keywait_bench 30 10000 1000
  $b/door_bench all 100 8
  $b/idle_bench 10 300
  $b/com_bench 8 500
  bench/dosbox_call.py 3
  bench/dosbox_idle.py 3
  [[ -x build-win/velmora.exe ]] && bench/wine_door.py 3
fi
[[ -x $b/ansi_bench ]] && $b/ansi_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
[[ -x $b/heartbeat_bench ]] && $b/heartbeat_bench
exit 0
