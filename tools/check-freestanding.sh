#!/usr/bin/env bash
# The DOS side (door/, runtime/, setup/, the text type and the console layer)
# must build freestanding for real mode: compile every source with the DOS
# target's flags, and refuse any include outside the allow-list and any include
# that crosses the layers (door -> runtime -> platform; setup -> platform;
# sponsor -> platform, and the door's record layout); and keep the virtual PC
# free of its hosts.
set -u
cd "$(dirname "$0")/.."
CXX=${CXX:-g++}
flags=(-std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti
       -fno-threadsafe-statics -nostdlib -fno-pic -DVELMORA_DOS -I. -Wall -Wextra)
system_ok='^(stdint\.h|stddef\.h|cstdint|cstddef|limits|type_traits)$'
status=0
sources=$(ls door/*.cpp runtime/*.cpp runtime/dos/*.cpp setup/*.cpp sponsor/*.cpp apps/*.cpp platform/text.cpp platform/console.cpp platform/doserror.cpp 2>/dev/null)
headers=$(ls door/*.h runtime/*.h setup/*.h sponsor/*.h platform/portab.h platform/text.h platform/machine.h platform/console.h platform/version.h 2>/dev/null)

for f in $sources $headers; do
  layer=${f%%/*}
  while IFS= read -r line; do
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
    if [[ $line =~ \< ]]; then
      [[ $inc =~ $system_ok ]] || { echo "$f: system header <$inc> is not freestanding"; status=1; }
      continue
    fi
    case "$inc" in
      platform/portab.h|platform/text.h|platform/machine.h|platform/console.h|platform/version.h) ok=1 ;;
      # The sponsor record's layout is the one thing velsponsor shares with the door.
      door/sponsorrecord.h) [[ $layer == door || $layer == sponsor || $f == apps/velmora.cpp || $f == apps/velsponsor.cpp ]] && ok=1 || ok=0 ;;
      runtime/*) [[ $layer == runtime || $layer == door || ( $layer == apps && $f == apps/velmora.cpp ) ]] && ok=1 || ok=0 ;;
      door/*)    [[ $layer == door || $f == apps/velmora.cpp ]] && ok=1 || ok=0 ;;
      setup/*)   [[ $layer == setup || $f == apps/velsetup.cpp ]] && ok=1 || ok=0 ;;
      sponsor/*) [[ $layer == sponsor || $f == apps/velsponsor.cpp ]] && ok=1 || ok=0 ;;
      *) ok=0 ;;
    esac
    [[ $ok == 1 ]] || { echo "$f: include \"$inc\" crosses the layers or leaves the platform interface"; status=1; }
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$f")
done

# The virtual PC is written once: it reaches its host through platform/hosted/host.h
# and never includes a host's own header.
for f in platform/hosted/*.cpp platform/hosted/*.h; do
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/(linux|windows)/' "$f"; then
    echo "$f: the virtual PC includes a host's header (a host includes the PC's, not the other way)"; status=1
  fi
done

for f in $sources; do
  if ! out=$("$CXX" "${flags[@]}" -c "$f" -o /dev/null 2>&1); then
    echo "$f: does not compile freestanding for real mode:"; echo "$out" | head -20; status=1
  fi
done
[[ $status == 0 ]] && echo "freestanding: $(wc -w <<<"$sources") sources clean"
exit $status
