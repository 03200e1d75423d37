#!/usr/bin/env bash
# Checks the shipped module: its own defined dynamic symbols are exactly the
# ten _icv_ entry points, and libc is the only library it needs (sanitizer
# runtimes are allowed in a sanitized build).
set -euo pipefail
so=$1 mode=${2:-plain}

expected="_icv_ciconvstr _icv_close _icv_flag_action _icv_iconv _icv_iconvctl _icv_iconvstr _icv_open _icv_open_attr _icv_restore_hex _icv_ucs_restore_hex"
defined=$(readelf --dyn-syms -W "$so" | awk '$7 != "UND" && $4 != "SECTION" && $4 != "FILE" && $8 != "" && $1 ~ /^[0-9]+:$/ {sub(/@.*/, "", $8); print $8}' | sort -u | tr '\n' ' ' | sed 's/ $//')
if [ "$defined" != "$expected" ]; then
  echo "defined dynamic symbols differ"; echo " expected: $expected"; echo " found:    $defined"; exit 1
fi

needed=$(readelf -d -W "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libc.so.6) ;;
    libasan.so*|libubsan.so*|libtsan.so*) [ "$mode" = sanitized ] || { echo "unexpected NEEDED $lib"; exit 1; } ;;
    *) echo "unexpected NEEDED $lib"; exit 1 ;;
  esac
done
echo "$so: exports exactly the _icv_ routines; needs: $(echo $needed)"
