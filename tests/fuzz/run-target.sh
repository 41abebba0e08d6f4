#!/usr/bin/env bash
# The short run of one fuzz target under ctest: every kept regression input
# once, then a few seconds of fuzzing from the target's seeds in a fresh
# corpus. Fails on a crash, a sanitizer report, a failed check or a hang.
#   run-target.sh BINARY NAME SECONDS SOURCE-TREE WORK-DIR
set -eu
binary=$1 name=$2 seconds=$3 top=$4 work=$5/$2
. "$top/tests/fuzz/seeds.sh"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/crashes"
kept=$top/tests/fuzz/regressions/$name
if [[ -d $kept ]] && compgen -G "$kept/*" >/dev/null; then
  "$binary" -runs=1 "$kept"/* >"$work/regressions.log" 2>&1 || {
    cat "$work/regressions.log"
    echo "fuzz $name: a kept regression input fails again"
    exit 1
  }
fi
while read -r seed; do
  cp "$seed" "$work/corpus/seed-$(basename "$seed")-$(cksum <"$seed" | cut -d' ' -f1)"
done < <(FuzzSeeds "$name" "$top")
export TMPDIR=${TMPDIR:-/dev/shm}
[[ -w $TMPDIR ]] || export TMPDIR=/tmp
status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/crashes/" "$work/corpus" >"$work/run.log" 2>&1 || status=$?
grep -E '^#[0-9]+[[:space:]]+DONE' "$work/run.log" | sed "s|^|fuzz $name: |" || true
if [[ $status != 0 ]] || compgen -G "$work/crashes/*" >/dev/null; then
  tail -60 "$work/run.log"
  echo "fuzz $name: failed (exit $status); inputs in $work/crashes"
  exit 1
fi
