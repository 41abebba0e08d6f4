#!/usr/bin/env bash
# Try the door at once: build it, then run it on the sample board in sample/
# with the caller on a TCP port of the loopback address. Connect from another
# terminal with
#   telnet localhost 2323
# or, to see the PC's box characters in a UTF-8 terminal,
#   clear; luit -encoding cp437 telnet localhost 2323
# This terminal is the sysop's screen.
#   tools/run-sample.sh [appeal|sponsored|screens] [PORT|HOST:PORT|DEVICE|local]
# appeal (the default) shows the built-in appeal, sponsored the sponsor's box,
# screens the sysop's own screen files. PORT listens on 127.0.0.1 only;
# HOST:PORT on that address (0.0.0.0:PORT or [::]:PORT: every address, so a
# caller on the network can reach it). DEVICE (a path: /dev/ttyS0, a pty) is a
# serial line with the caller at its other end; "local" runs a local logon.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
variant=appeal
case ${1:-} in
  appeal|sponsored|screens) variant=$1; shift ;;
esac
where=${1:-2323}
case $where in
  local) ;;
  /*) setting="$where" ;;
  *:*) setting="listen:$where telnet" ;;
  *[!0-9]*|'') echo "usage: $0 [appeal|sponsored|screens] [PORT|HOST:PORT|DEVICE|local]" >&2; exit 2 ;;
  *) setting="listen:127.0.0.1:$where telnet" ;;
esac

# Only what building and running need: no test tools.
tools/install-deps.sh --run
# The tests are configured too where GoogleTest is there (tools/test.sh installs it).
tests=OFF
dpkg -s libgtest-dev libgmock-dev >/dev/null 2>&1 && tests=ON
echo "run-sample: configuring the build in build/ (cmake)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=$tests >/dev/null
echo "run-sample: building build/velmora"
cmake --build build -j "$(nproc)" --target velmora

cd sample
[[ $variant == appeal ]] || cd "$variant"
export VELMORA_DRIVE_C="$top/sample"
if [[ $where == local ]]; then
  exec "$top/build/velmora" VELMORA.CFG /L
fi
export VELMORA_COM2="$setting"
exec "$top/build/velmora" VELMORA.CFG
