# The tests that convert from many threads at once, under ThreadSanitizer:
# module handles against the reference, host opens, bridge descriptors.
cmake --workflow --preset tsan
