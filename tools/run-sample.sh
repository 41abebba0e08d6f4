#!/usr/bin/env bash
# Try the door at once: build it, then run it on the sample board in sample/
# with the caller on a TCP port. Connect from another terminal with
#   telnet localhost 2323
# The sysop's screen is this terminal. Give a port as the first argument, or
# "local" for a local logon without a caller.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmora velsetup >/dev/null
cd sample
if [[ ${1:-} == local ]]; then
  exec "$top/build/velmora" VELMORA.CFG /L
fi
port=${1:-2323}
export VELMORA_COM2="listen:$port telnet"
export VELMORA_DRIVE_C="$top/sample"
exec "$top/build/velmora" VELMORA.CFG
