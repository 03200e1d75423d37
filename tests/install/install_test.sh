#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, checks what was put
# where, builds a consumer with find_package and one with pkg-config, runs
# both, and runs the installed icvconv with no setting at all. In a cross
# build the programs run through the emulator (qemu-user) named by
# ICV_TEST_EMULATOR.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR LIBDIR CC CXX "CFLAGS" "CXXFLAGS" "LDFLAGS"
set -euo pipefail
build=$1 source=$2 libdir=$3 cc=$4 cxx=$5 cflags=$6 cxxflags=$7 ldflags=$8
read -ra emulator <<<"${ICV_TEST_EMULATOR:-}"
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/icv-install-test-XXXXXX")")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
expected=41E282AC
fail() { echo "FAIL: $*"; exit 1; }

# The libraries the dynamic loader gives a program: ldd, or the target's
# loader asked the same way (qemu-user sets the variable for the guest).
loaded_libraries() {
  if [ ${#emulator[@]} -eq 0 ]; then ldd "$1"; else "${emulator[@]}" -E LD_TRACE_LOADED_OBJECTS=1 "$1"; fi
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

for f in "$libdir/icv/UCS-4-BIG-ENDIAN+UTF-8.so" "$libdir/icv/UTF-8+UCS-4-BIG-ENDIAN.so" \
         "$libdir/libicv.so" "$libdir/libicv.so.1" include/icv/icv.h include/icv/icv.hpp include/icv/icv_module.h bin/icvconv \
         share/man/man1/icvconv.1 "$libdir/cmake/icv/icvConfig.cmake" \
         "$libdir/cmake/icv/icvConfigVersion.cmake" "$libdir/pkgconfig/icv.pc" \
         "$libdir/gconv/UCS-4-ICV.so" "$libdir/gconv/UCS-4-ICV-FROM-UTF8.so" \
         "$libdir/gconv/gconv-modules.d/icv.conf"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ -L "$prefix/$libdir/libicv.so.1" ] || fail "libicv.so.1 is not the SONAME link"
# The libraries and modules name no folder to search: the loader's own
# path, or the program's, decides where libicv comes from.
for f in "$libdir/libicv.so.1" "$libdir/icv/UCS-4-BIG-ENDIAN+UTF-8.so" "$libdir/icv/UTF-8+UCS-4-BIG-ENDIAN.so" \
         "$libdir/gconv/UCS-4-ICV.so" "$libdir/gconv/UCS-4-ICV-FROM-UTF8.so"; do
  dynamic=$(readelf -d "$prefix/$f")
  [[ "$dynamic" != *RPATH* && "$dynamic" != *RUNPATH* ]] || fail "$f carries a library search path"
done

echo "== consumer built with find_package"
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
      >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "consumer configure"; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "consumer build"; }
for program in consumer_c consumer_cpp; do
  out=$(env -u ICV_MODULE_PATH "${emulator[@]}" "$work/consumer/$program")
  [ "$out" = "$expected" ] || fail "$program printed '$out', not $expected"
done

echo "== consumer built with pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion icv)" = "$(sed -n 's/^Version: //p' "$PKG_CONFIG_PATH/icv.pc")" ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags "$source/tests/install/consumer/consumer.c" -o "$work/pc-consumer" \
      $(pkg-config --cflags --libs icv) -Wl,-rpath,"$prefix/$libdir" $ldflags
out=$(env -u ICV_MODULE_PATH "${emulator[@]}" "$work/pc-consumer")
[ "$out" = "$expected" ] || fail "pkg-config consumer printed '$out', not $expected"

echo "== installed icvconv"
env -u ICV_MODULE_PATH -u LD_LIBRARY_PATH "${emulator[@]}" "$prefix/bin/icvconv" "$source/examples/multilingual-be.ucs4" \
  | cmp - "$source/examples/multilingual.utf8" || fail "installed icvconv output"
listing=$(env -u ICV_MODULE_PATH "${emulator[@]}" "$prefix/bin/icvconv" -l)
[[ "$listing" == *"UCS-4-BIG-ENDIAN -> UTF-8	($prefix/$libdir/icv)"* ]] || fail "icvconv -l: $listing"
# Read all of ldd's output first: grep -q stopping early would hand ldd a
# SIGPIPE, which pipefail reports as a failure.
libs=$(loaded_libraries "$prefix/bin/icvconv")
[[ "$libs" == *"=> $prefix/bin/../$libdir/libicv.so.1"* ]] || fail "icvconv does not use the installed libicv"
echo "installed package works"
