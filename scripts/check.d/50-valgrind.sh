# The unit tests of the release build once under memcheck: the modules,
# property, host and bridge suites, and the tool suite with every icvconv it
# starts traced too. Any memory error or leak fails the stage. Left out: the
# allocation test (it brings its own allocator), the tool's peak-memory test
# (memcheck's own size is what it would measure) and its sweep of read-buffer
# sizes (minutes under memcheck; the same code runs in the other tool tests).
set -euo pipefail
cmake --preset default
cmake --build --preset default
export GCONV_PATH=$PWD/build/default/lib/icv/gconv
memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full
          --errors-for-leak-kinds=definite,indirect)
for suite in module/module_tests module/decoder_tests property/property_tests property/decode_property_tests \
             peers/peer_tests host/host_tests gconv/gconv_tests; do
  echo "memcheck: $suite"
  "${memcheck[@]}" "build/default/tests/$suite" --gtest_brief=1
done
echo "memcheck: tool/tool_tests and the icvconv runs"
"${memcheck[@]}" --trace-children=yes --trace-children-skip='/bin/*,/usr/bin/*' \
  build/default/tests/tool/tool_tests --gtest_brief=1 \
  --gtest_filter=-Tool.MemoryStaysBoundedOnALargeStream:Tool.SmallReadBuffersGiveTheSameResult
