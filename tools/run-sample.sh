#!/usr/bin/env bash
# Try the door at once: build it, then run it on the sample board in sample/
# with the caller on a TCP port. Connect from another terminal with
#   telnet localhost 2323
# This terminal is the sysop's screen.
#   tools/run-sample.sh [appeal|sponsored|screens] [PORT|local]
# appeal (the default) shows the built-in appeal, sponsored the sponsor's box,
# screens the sysop's own screen files; "local" runs a local logon instead.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmora >/dev/null
variant=appeal
case ${1:-} in
  appeal|sponsored|screens) variant=$1; shift ;;
esac
where=${1:-2323}
case $variant in
  appeal) cd sample ;;
  sponsored|screens) cd "sample/$variant" ;;
  *) echo "usage: $0 [appeal|sponsored|screens] [PORT|local]" >&2; exit 2 ;;
esac
export VELMORA_DRIVE_C="$top/sample"
if [[ $where == local ]]; then
  exec "$top/build/velmora" VELMORA.CFG /L
fi
export VELMORA_COM2="listen:$where telnet"
exec "$top/build/velmora" VELMORA.CFG
