# Cross builds for aarch64 (the NEON kernel) and s390x (big-endian, the
# portable kernel), each test run under qemu-user: the module, kernel,
# property (with the sampled sweep of the values), reference, host, tool,
# bridge and install suites and the fuzz corpora replayed; the shipped
# objects are checked with the target's readelf, and built for the target.
# Left out here, as each runs on x86-64 over the same source: the sweep of
# every value (label exhaustive; the better part of an hour under the
# emulator on two cores, the sampled sweep stands in), the sanitizer,
# ThreadSanitizer and memcheck stages (qemu-user runs neither the
# sanitizer runtimes of the target nor valgrind), the libFuzzer stage and
# the benchmark.
set -euo pipefail
declare -A machine=([aarch64]=AArch64 [s390x]="IBM S/390")
for arch in aarch64 s390x; do
  cmake --preset "cross-$arch"
  cmake --build --preset "cross-$arch"
  ctest --preset "cross-$arch"
  for so in build/cross-$arch/lib/icv/UCS-4-BIG-ENDIAN+UTF-8.so \
            build/cross-$arch/lib/icv/UTF-8+UCS-4-BIG-ENDIAN.so build/cross-$arch/lib/libicv.so.1 \
            build/cross-$arch/lib/icv/gconv/UCS-4-ICV.so build/cross-$arch/lib/icv/gconv/UCS-4-ICV-FROM-UTF8.so; do
    found=$("$arch-linux-gnu-readelf" -h "$so" | sed -n 's/^ *Machine: *//p')
    [ "$found" = "${machine[$arch]}" ] || { echo "$so is built for '$found', not ${machine[$arch]}"; exit 1; }
  done
  echo "cross-$arch: shipped objects are ${machine[$arch]}"
done
