#!/usr/bin/env bash
# The C++ example of README's host library section, compiled as written
# against the headers and libicv of the build tree, must print "A€B€". In a
# cross build it runs through the emulator named by ICV_TEST_EMULATOR.
# Usage: readme_cpp_example_test.sh README.md CXX "CXXFLAGS" "LDFLAGS" INCLUDE_DIR LIB_DIR WORKDIR
set -euo pipefail
readme=$1 cxx=$2 cxxflags=$3 ldflags=$4 include=$5 lib=$6 work=$7
read -ra emulator <<<"${ICV_TEST_EMULATOR:-}"
rm -rf "$work" && mkdir -p "$work" && cd "$work"
awk '/^## The host library/ {section = 1}
     section && /^```cpp$/ {code = 1; next}
     code && /^```$/ {exit}
     code' "$readme" > example.cpp
[ -s example.cpp ] || { echo "no C++ example in $readme"; exit 1; }
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Wextra -Werror $cxxflags -I"$include" example.cpp -o example \
       -L"$lib" -licv -Wl,-rpath,"$lib" $ldflags
got=$(env -u ICV_MODULE_PATH "${emulator[@]}" ./example | od -An -tx1 | tr -d ' \n')
[ "$got" = 41e282ac42e282ac ] || { echo "the README C++ example gave $got"; exit 1; }
echo "the README C++ example prints A€B€"
