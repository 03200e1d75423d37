#!/usr/bin/env bash
# Checks the installed packages as a program on this system meets them,
# with no GCONV_PATH, LD_LIBRARY_PATH or ICV_MODULE_PATH: iconv(1) lists
# and converts UCS-4-ICV, the installed icvconv converts the samples, C
# programs built with pkg-config and with find_package(icv) run, and (as
# root) a setuid copy of an iconv(3) program run by nobody opens UCS-4-ICV.
# Run by scripts/check.d/90-packages.sh and by the autopkgtest.
# Usage: installed_test.sh
set -euo pipefail
unset GCONV_PATH LD_LIBRARY_PATH ICV_MODULE_PATH
source=$(cd "$(dirname "$0")/../.." && pwd)
examples=$source/examples
work=$(mktemp -d "${TMPDIR:-/tmp}/icv-installed-XXXXXX")
setuid_dir=
trap 'rm -rf "$work" ${setuid_dir:+"$setuid_dir"}' EXIT
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected=41E282AC
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "== iconv -l"
listing=$(/usr/bin/iconv -l)
for name in UCS-4-ICV UCS4-ICV ICV-UCS-4; do
  [[ "$listing" == *"$name//"* ]] || fail "iconv -l does not list $name"
done

echo "== the samples through iconv(1) and icvconv"
# program | sample | the output it must give | exit status | options
while read -r program sample output status options; do
  got_status=0
  # shellcheck disable=SC2086  # the options are words of their own
  "/usr/bin/$program" $options "$examples/$sample" < /dev/null > "$work/out" 2>/dev/null || got_status=$?
  case_name="$program $options $sample"
  cmp -s "$work/out" "$examples/$output" || fail "$case_name: output differs from $output"
  [ "$got_status" = "$status" ] || fail "$case_name: exit status $got_status, not $status"
done <<'CASES'
iconv   multilingual-be.ucs4  multilingual.utf8   0  -f UCS-4-ICV -t UTF-8
iconv   multilingual-le.ucs4  multilingual.utf8   0  -f UCS-4-ICV -t UTF-8
iconv   illegal.ucs4          illegal.fail.utf8   1  -f UCS-4-ICV -t UTF-8
iconv   illegal.ucs4          illegal.drop.utf8   0  -c -f UCS-4-ICV -t UTF-8
iconv   multilingual.utf8     multilingual.utf8.ucs4   0  -f UTF-8 -t UCS-4-ICV
icvconv illegal.utf8          illegal.utf8.hex.ucs4    0  -f UTF-8 -t UCS-4 --illegal=hex
icvconv multilingual-be.ucs4  multilingual.utf8   0
icvconv multilingual-le.ucs4  multilingual.utf8   0
icvconv illegal.ucs4          illegal.hex.utf8    0  --illegal=hex
icvconv escapes.ucs4          escapes.unhex.utf8  0  --unhex
CASES
tool_list=$(/usr/bin/icvconv -l)
[[ "$tool_list" == *"UCS-4-BIG-ENDIAN -> UTF-8	(/usr/lib/$triplet/icv)"* ]] ||
  fail "icvconv -l does not name the packaged module: $tool_list"

echo "== a C program built with pkg-config"
# shellcheck disable=SC2046
cc "$source/tests/install/consumer/consumer.c" -o "$work/pc-consumer" $(pkg-config --cflags --libs icv)
out=$("$work/pc-consumer") || fail "the pkg-config consumer failed"
[ "$out" = "$expected" ] || fail "the pkg-config consumer printed '$out', not $expected"

echo "== C and C++ programs built with find_package(icv)"
cmake -S "$source/tests/install/consumer" -B "$work/consumer" > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "find_package consumer: configure"; }
cmake --build "$work/consumer" > "$work/build.log" 2>&1 ||
  { cat "$work/build.log"; fail "find_package consumer: build"; }
for program in consumer_c consumer_cpp; do
  out=$("$work/consumer/$program") || fail "$program failed"
  [ "$out" = "$expected" ] || fail "$program printed '$out', not $expected"
done

echo "== iconv(3) in a program, plain and setuid"
cc "$source/tests/packages/open_bridge.c" -o "$work/open_bridge"
out=$("$work/open_bridge") || fail "open_bridge failed"
[ "$out" = "secure=0 $expected" ] || fail "open_bridge printed '$out'"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: not root: the setuid copy of open_bridge is not tried"
elif [[ ",$(findmnt -n -o OPTIONS -T /tmp)," == *,nosuid,* ]]; then
  echo "SKIP: /tmp is mounted nosuid: the setuid copy of open_bridge is not tried"
else
  # A root-owned setuid copy in a folder of /tmp that the user nobody may enter.
  setuid_dir=$(mktemp -d /tmp/icv-setuid-XXXXXX)
  chmod 755 "$setuid_dir"
  install -o root -g root -m 4755 "$work/open_bridge" "$setuid_dir/open_bridge"
  out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$setuid_dir/open_bridge") ||
    fail "the setuid open_bridge failed as nobody"
  [ "$out" = "secure=1 $expected" ] || fail "the setuid open_bridge printed '$out'"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures checks of the installed packages failed"
  exit 1
fi
echo "the installed packages work"
