#!/usr/bin/env bash
# Installs, from Debian, what the build and the tests need beyond the image:
# the terminal and caller tools of the end-to-end tests, libtelnet, Google
# Benchmark for bench/, DOSBox for the tests of the real-mode DOS programs,
# groff and dpkg-dev for the manual pages' and the packages' tests, and clang
# with libFuzzer for the fuzz targets.
set -eu
packages=(cmake g++ libgtest-dev libgmock-dev libbenchmark-dev tmux python3-pyte libtelnet-dev telnet socat dosbox
  groff-base dpkg-dev clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[[ ${#missing[@]} == 0 ]] && exit 0
sudo=""
[[ $(id -u) == 0 ]] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || {
  $sudo apt-get update >/dev/null
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
