#!/usr/bin/env bash
# Checks the shipped host library: its SONAME, that it defines exactly the
# icv_ routines of icv.h as dynamic symbols, and that it needs only libc
# (sanitizer runtimes are allowed in a sanitized build).
set -euo pipefail
so=$1 mode=${2:-plain}

soname=$(readelf -d -W "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libicv.so.1 ] || { echo "SONAME is '$soname', not libicv.so.1"; exit 1; }

expected="icv_close icv_ctl icv_iconv icv_iconvstr icv_list_conversions icv_open icv_open_attr"
defined=$(readelf --dyn-syms -W "$so" | awk '$7 != "UND" && $4 != "SECTION" && $4 != "FILE" && $8 !~ /^ICV_[0-9]/  && $8 != "" && $1 ~ /^[0-9]+:$/ {sub(/@.*/, "", $8); print $8}' | sort -u | tr '\n' ' ' | sed 's/ $//')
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
echo "$so: $soname exports exactly the icv_ routines"
