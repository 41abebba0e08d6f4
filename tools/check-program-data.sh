#!/usr/bin/env bash
# Every mutable global of the DOS side lives in the program_data section, so
# that the test bench can put the program back to its load state. A variable
# in .data or .bss was declared without PROGRAM_DATA. A constant table of
# addresses lands in .data.rel.ro under a position-independent build: read-only
# once relocated, so it is no mutable global. A sanitizer build adds its own
# markers (__odr_asan.NAME, one per guarded global): they are not the program's.
set -u
status=0
for lib in "$@"; do
  [[ -f $lib ]] || continue
  bad=$(objdump -t "$lib" 2>/dev/null | awk '$4 ~ /^\.(data|bss)(\.|$)/ && $4 !~ /^\.data\.rel\.ro/ && $2 ~ /[lg]/ && $NF !~ /^\./ && $NF !~ /^__(odr_)?asan/ {print $NF}' | sort -u)
  if [[ -n $bad ]]; then
    echo "$(basename "$lib"): globals outside program_data (mark them PROGRAM_DATA):"
    for s in $bad; do echo "  $(c++filt "$s")"; done
    status=1
  fi
done
exit $status
