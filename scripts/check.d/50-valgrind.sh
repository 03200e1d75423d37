# The unit and property tests of the release build once under memcheck;
# any error or leak fails the stage.
cmake --preset default
cmake --build --preset default
for t in build/default/tests/module/module_tests build/default/tests/property/property_tests; do
  valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "$t" --gtest_brief=1
done
