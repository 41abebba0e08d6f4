#!/usr/bin/env bash
# The libFuzzer targets of tests/fuzz, built with clang in build-fuzz/.
#   tools/fuzz.sh short            build, replay the kept regression inputs,
#                                  fuzz each target a few seconds (ctest -L fuzz)
#   tools/fuzz.sh long [SECONDS] [TARGET...]
#                                  fuzz each target SECONDS (default 600), all at
#                                  once, corpora kept in build-fuzz/corpus/; a
#                                  table of executions, coverage and crashes
# A machine without clang fails here with the packages to install.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
mode=${1:-short}
clang=${VELMORA_CLANG:-clang++-14}
if ! command -v "$clang" >/dev/null; then
  echo "fuzz: $clang not found: the fuzz targets need clang with libFuzzer" >&2
  echo "fuzz: (Debian: apt-get install clang-14 libclang-rt-14-dev, or run tools/install-deps.sh)" >&2
  exit 1
fi
cmake -S . -B build-fuzz -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_DOS_PROGRAMS=OFF -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)"
case $mode in
short)
  cd build-fuzz
  exec ctest --output-on-failure -j "$(nproc)" -L fuzz
  ;;
long) ;;
*) echo "usage: $0 short | long [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

seconds=${2:-600}
shift $(( $# >= 2 ? 2 : $# ))
targets=("$@")
if [[ ${#targets[@]} == 0 ]]; then
  for f in build-fuzz/fuzz/fuzz_*; do targets+=("${f##*/fuzz_}"); done
fi
. tests/fuzz/seeds.sh
export TMPDIR=${TMPDIR:-/dev/shm}
[[ -w $TMPDIR ]] || export TMPDIR=/tmp
# Absolute paths: the bench makes each run's scratch directory the current one.
for name in "${targets[@]}"; do
  corpus=$top/build-fuzz/corpus/$name crashes=$top/build-fuzz/crashes/$name
  mkdir -p "$corpus" "$crashes"
  while read -r seed; do
    cp "$seed" "$corpus/seed-$(basename "$seed")-$(cksum <"$seed" | cut -d' ' -f1)"
  done < <(FuzzSeeds "$name" "$top")
  "$top/build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" >"$top/build-fuzz/long-$name.log" 2>&1 &
done
echo "fuzz: ${#targets[@]} targets for $seconds s each, logs in build-fuzz/long-*.log"
status=0
wait || status=$?
wait
echo
echo "| target | seconds | executions | exec/s | coverage (edges) | features | corpus | crashes |"
echo "|---|---|---|---|---|---|---|---|"
for name in "${targets[@]}"; do
  log=build-fuzz/long-$name.log
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$done_line")
  crashes=$(find "build-fuzz/crashes/$name" -type f | wc -l)
  [[ $crashes == 0 && -n $done_line ]] || status=1
  echo "| $name | $seconds | ${runs:-?} | ${rate:-?} | ${cov:-?} | ${ft:-?} | ${corp:-?} | $crashes |"
done
exit $status
