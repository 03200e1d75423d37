# The whole suite again under AddressSanitizer and UBSan.
cmake --workflow --preset asan
