#!/usr/bin/env bash
# Size report of a linked DOS .COM: code, data, zeroed data and the stack left
# between them and the top of the 64 KB segment; fails when they do not fit.
#   tools/dos-size.sh PROGRAM.elf PROGRAM.COM
set -eu
elf=$1 com=$2
section() { size -A "$elf" | awk -v s="$1" '$1 == s {print $2; found=1} END {if (!found) print 0}'; }
symbol() { echo $(( 16#$(nm "$elf" | awk -v s="$1" '$3 == s {print $1}') )); }
code=$(section .text)
data=$(( $(section .rodata) + $(section .data) ))
bss=$(section .bss)
bss_end=$(symbol __bss_end)
stack_top=$(symbol __stack_top)
stack=$(( stack_top - bss_end ))
file=$(stat -c %s "$com")
printf '%s: code %d, data %d, zeroed data %d, stack %d bytes (64 KB segment, PSP 256); file %d bytes\n' \
  "$(basename "$com")" "$code" "$data" "$bss" "$stack" "$file"
if (( file > 65280 - 256 || stack < 8192 )); then
  echo "$(basename "$com"): does not fit in one 64 KB segment with an 8 KB stack" >&2
  exit 1
fi
