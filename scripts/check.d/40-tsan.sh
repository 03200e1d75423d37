# The suite under ThreadSanitizer: the threads test converts on many
# handles at once and compares with the reference.
cmake --workflow --preset tsan
