#!/usr/bin/env bash
# Checks a shipped shared object: the dynamic symbols it defines itself are
# exactly the expected names, it needs only libc (sanitizer runtimes too in
# a sanitized build) and, when one is given, its SONAME. ICV_READELF names
# the readelf of the target's binutils (default: readelf).
# Usage: check_shared_object.sh FILE plain|sanitized "NAME NAME ..." [SONAME]
set -euo pipefail
so=$1 mode=$2 expected=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | sort -u | tr '\n' ' ') soname=${4:-}
readelf() { command "${ICV_READELF:-readelf}" "$@"; }

if [ -n "$soname" ]; then
  found=$(readelf -d -W "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$found" = "$soname" ] || { echo "SONAME is '$found', not $soname"; exit 1; }
fi

# Defined symbols; version nodes are absolute symbols and do not count.
defined=$(readelf --dyn-syms -W "$so" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $7 != "ABS" && $4 != "SECTION" && $8 != "" {
         sub(/@.*/, "", $8); print $8 }' |
  sort -u | tr '\n' ' ')
if [ "$defined" != "$expected" ]; then
  echo "defined dynamic symbols differ"; echo " expected: $expected"; echo " found:    $defined"; exit 1
fi

for lib in $(readelf -d -W "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  case "$lib" in
    libc.so.6) ;;
    libasan.so*|libubsan.so*|libtsan.so*) [ "$mode" = sanitized ] || { echo "unexpected NEEDED $lib"; exit 1; } ;;
    *) echo "unexpected NEEDED $lib"; exit 1 ;;
  esac
done
machine=$(readelf -h "$so" | sed -n 's/^ *Machine: *//p')
echo "$so ($machine): defines exactly $expected; needs: $(readelf -d -W "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')"
