// fuzz_input.h - reads a fuzz input front to back as little-endian fields
// and byte runs, so that seed files can be written by hand; an exhausted
// input reads as zeros. Also the one way a harness reports a mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace icv_fuzz {

class input {
public:
    input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    bool empty() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }

    uint32_t u32(int bytes = 4) {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    // Up to n bytes from the front; returns how many were taken.
    const uint8_t *take(size_t n, size_t &taken) {
        taken = n < left() ? n : left();
        const uint8_t *start = p_;
        p_ += taken;
        return start;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// A difference from the oracle: say what differed and stop, so libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void mismatch(const char *what, long long got, long long want) {
    std::fprintf(stderr, "mismatch: %s: got %lld, want %lld\n", what, got, want);
    std::abort();
}

inline void expect_equal(const char *what, long long got, long long want) {
    if (got != want) mismatch(what, got, want);
}

}  // namespace icv_fuzz
