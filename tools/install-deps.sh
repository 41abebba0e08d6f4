#!/usr/bin/env bash
# Installs, from Debian, what the image lacks:
#   tools/install-deps.sh --run    building and running the programs, and a
#                                  caller's tools (what tools/run-sample.sh needs)
#   tools/install-deps.sh --test   all of that and what the tests need (the default)
# As root it installs with apt-get, otherwise with sudo where sudo may be used;
# where neither can, it names the missing packages and the command, and stops.
set -eu

# Building and running: the compiler and CMake, libtelnet for the COM ports'
# telnet option; a caller's telnet, and luit to show CP437 in a UTF-8 terminal.
run_packages=(
  cmake make g++ libtelnet-dev
  telnet luit
)

# The tests: GoogleTest and Google Benchmark; the terminal, caller and
# emulator tools of the end-to-end tests; DOSBox for the real-mode DOS
# programs; groff and dpkg-dev for the manual pages' and the packages'
# tests; clang with libFuzzer for the fuzz targets; MinGW-w64 for the Windows
# build and Wine to run its tests.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  tmux python3 python3-pyte socat
  groff-base dpkg-dev
  dosbox
  clang-14 libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64 googletest
)

# The cross builds for Linux on ARM, tested under qemu-user: Debian's cross
# compilers and each target's libraries from its multiarch packages (which
# need the architecture added to dpkg, then the package lists updated).
cross_architectures=(arm64 armhf)
cross_packages=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user)
for a in "${cross_architectures[@]}"; do
  cross_packages+=("libtelnet-dev:$a" "libstdc++6:$a" "libgtest-dev:$a" "libgmock-dev:$a")
done

case ${1:---test} in
  --run) packages=("${run_packages[@]}") ;;
  --test) packages=("${run_packages[@]}" "${test_packages[@]}" "${cross_packages[@]}") ;;
  *) echo "usage: $0 [--run|--test]" >&2; exit 2 ;;
esac

# (Once another architecture's copy of a library is there, dpkg asks for the
# machine's own by its architecture too.)
native=$(dpkg --print-architecture)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || dpkg -s "$p:$native" >/dev/null 2>&1 || missing+=("$p")
done
[[ ${#missing[@]} == 0 ]] && exit 0
add_architectures=()
for a in "${cross_architectures[@]}"; do
  [[ " ${missing[*]}" == *":$a"* ]] && ! dpkg --print-foreign-architectures | grep -qx "$a" &&
    add_architectures+=("$a")
done

install=(apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}")
sudo=()
if [[ $(id -u) != 0 ]]; then
  if command -v sudo >/dev/null 2>&1 && { [[ -t 0 ]] || sudo -n true 2>/dev/null; }; then
    sudo=(sudo)
  else
    echo "install-deps: missing Debian packages: ${missing[*]}" >&2
    echo "install-deps: not root and no sudo to use; install them as root with" >&2
    if [[ ${#add_architectures[@]} != 0 ]]; then
      echo " $(printf ' dpkg --add-architecture %s &&' "${add_architectures[@]}") apt-get update" >&2
    fi
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
echo "install-deps: installing from Debian: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ ${#add_architectures[@]} != 0 ]]; then
  echo "install-deps: adding the architectures ${add_architectures[*]} to dpkg for the cross builds"
  for a in "${add_architectures[@]}"; do
    "${sudo[@]}" dpkg --add-architecture "$a"
  done
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
fi
"${sudo[@]}" "${install[@]}" || {
  echo "install-deps: updating the package lists (apt-get update), then trying again"
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  "${sudo[@]}" "${install[@]}"
}
