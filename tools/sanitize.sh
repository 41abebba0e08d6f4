#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer:
# builds build-sanitize/ with -DVELMORA_SANITIZE=ON (the PROGRAM_DATA globals
# guarded too) and runs every test there, end-to-end tests included, so the
# programs they start run instrumented as well. Every report of every process
# goes to a file of its own; the run fails on any, even one from a program
# whose output an end-to-end test never shows.
#   tools/sanitize.sh [ctest arguments]
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-sanitize -DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-sanitize -j "$(nproc)"
reports=$(pwd)/build-sanitize/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:halt_on_error=1:print_stacktrace=1"
status=0
(cd build-sanitize && ctest --output-on-failure -j "$(nproc)" "$@") || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:"
  for f in "$reports"/*; do echo "== $f"; cat "$f"; done
  exit 1
fi
[[ $status == 0 ]] && echo "sanitize: every test passed, no sanitizer report"
exit $status
