# Every 32-bit value in both byte orders against the reference, once
# (release build of the default preset; about a minute on two cores).
cmake --preset default
cmake --build --preset default
ctest --preset exhaustive
