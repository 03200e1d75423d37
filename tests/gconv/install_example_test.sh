#!/usr/bin/env bash
# The bridge from an install prefix: `cmake --install` puts it in
# <libdir>/gconv with its drop-in in gconv-modules.d/, /usr/bin/iconv and
# the README's C example convert through it with GCONV_PATH naming that
# folder, and the example cannot open the conversion without it (unless the
# system itself has the bridge, from the package). In a cross build the
# example runs through the emulator named by ICV_TEST_EMULATOR, and the
# iconv(1) check is skipped (status 77): the build machine's program cannot
# load the target's bridge.
# Usage: install_example_test.sh BUILD_DIR LIBDIR README.md CC WORKDIR
set -euo pipefail
build=$1 libdir=$2 readme=$3 cc=$4 work=$5
read -ra emulator <<<"${ICV_TEST_EMULATOR:-}"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cmake --install "$build" --prefix "$work/prefix" > install.log
dir=$work/prefix/$libdir/gconv
for f in UCS-4-ICV.so UCS-4-ICV-FROM-UTF8.so gconv-modules.d/icv.conf; do
  [ -f "$dir/$f" ] || { echo "not installed: $dir/$f"; exit 1; }
done

skipped=
if [ ${#emulator[@]} -eq 0 ]; then
  printf '\xff\xfe\x00\x00\x41\x00\x00\x00\xac\x20\x00\x00' > sample.ucs4
  got=$(GCONV_PATH=$dir /usr/bin/iconv -f UCS-4-ICV -t UTF-8 sample.ucs4 | od -An -tx1 | tr -d ' \n')
  [ "$got" = 41e282ac ] || { echo "iconv from the prefix gave $got"; exit 1; }
else
  skipped="iconv(1) from the prefix: the build machine's program cannot load the target's bridge"
fi

awk '/^## Using it from the system.s iconv/ {section = 1}
     section && /^```c$/ {code = 1; next}
     code && /^```$/ {exit}
     code' "$readme" > example.c
[ -s example.c ] || { echo "no C example in $readme"; exit 1; }
"$cc" -std=c11 -Wall -Werror -o example example.c
got=$(GCONV_PATH=$dir "${emulator[@]}" ./example | od -An -tx1 | tr -d ' \n')
[ "$got" = 41e282ac ] || { echo "the README example gave $got"; exit 1; }
system_list=$(env -u GCONV_PATH /usr/bin/iconv -l)
if [[ "$system_list" == *UCS-4-ICV//* ]]; then
  echo "SKIP: the system's own iconv lists UCS-4-ICV (package installed): not checking that the example fails without GCONV_PATH"
elif env -u GCONV_PATH "${emulator[@]}" ./example > /dev/null 2>&1; then
  echo "the example opened UCS-4-ICV without GCONV_PATH"; exit 1
fi
echo "installed bridge works from $dir"
[ -z "$skipped" ] || { echo "skipped: $skipped"; exit 77; }
