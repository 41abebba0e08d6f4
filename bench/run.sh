#!/usr/bin/env bash
# Build the benchmarks in build-bench/ (release) and run them all; each prints
# its figures as table rows with the machine and the date.
#   bench/run.sh          the full runs (about twenty-five minutes)
#   bench/run.sh quick    shorter waits and fewer round trips (about four minutes)
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
b=build-bench/bench
# The ARM doors (Release cross builds) for bench/emulated_idle.py, where the
# cross compilers are (tools/install-deps.sh installs them).
cross=()
for c in arm64:aarch64-linux-gnu armhf:arm-linux-gnueabihf; do
  command -v "${c#*:}-g++" >/dev/null || continue
  cmake -S . -B "build-bench-${c%%:*}" -DCMAKE_TOOLCHAIN_FILE="cmake/${c#*:}.cmake" -DVELMORA_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "build-bench-${c%%:*}" -j "$(nproc)" --target velmora >/dev/null
  cross+=("build-bench-${c%%:*}=${c%%:*}")
done
if [[ ${1:-} == quick ]]; then
  $b/keywait_bench 5 300
  $b/door_bench all 20 4
  $b/idle_bench 3 100
  $b/com_bench 4 200
  bench/dosbox_call.py 1
  bench/dosbox_idle.py 1 auto
  bench/emulated_idle.py 1 build-bench=x86-64 "${cross[@]}"
  bench/dosbox_keywait.py 50
  [[ -x build-win/velmora.exe ]] && bench/wine_door.py 1
else
  $b/keywait_bench 30 2000
  $b/door_bench all 100 8
  $b/idle_bench 10 300
  $b/com_bench 8 500
  bench/dosbox_call.py 3
  bench/dosbox_idle.py 3
  bench/emulated_idle.py 3 build-bench=x86-64 "${cross[@]}"
  bench/dosbox_keywait.py 300
  [[ -x build-win/velmora.exe ]] && bench/wine_door.py 3
fi
[[ -x $b/ansi_bench ]] && $b/ansi_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
[[ -x $b/heartbeat_bench ]] && $b/heartbeat_bench
exit 0
