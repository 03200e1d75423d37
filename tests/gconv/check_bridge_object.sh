#!/usr/bin/env bash
# Checks the built bridge: it exports only the three gconv entry points (the
# module's routines inside it stay local) and needs only libc, plus the
# sanitizer runtimes in a sanitized build.
set -euo pipefail
so=$1 mode=${2:-plain}

exports=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRW]$/ {print $3}' | sort | tr '\n' ' ')
[ "$exports" = "gconv gconv_end gconv_init " ] || { echo "bridge exports: $exports"; exit 1; }

allowed='^libc\.so\.6$'
[ "$mode" = sanitized ] && allowed='^(libc\.so\.6|lib(asan|ubsan|tsan)\.so\..*)$'
readelf -d -W "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | while read -r lib; do
  [[ "$lib" =~ $allowed ]] || { echo "bridge needs $lib"; exit 1; }
done
echo "$so: exports $exports; needs only the allowed libraries"
