# Release build with debug info: every unit and shipped-object test.
cmake --workflow --preset default
