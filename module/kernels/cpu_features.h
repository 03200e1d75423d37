// cpu_features.h - which kernels this processor and its operating system
// can run, read from CPUID and XCR0 each time it is asked; nothing is
// stored. Used by the loader's choice and by the catalogue.
#pragma once

#include <cpuid.h>
#include <cstdint>

namespace icv {
namespace {

struct cpu_features {
    bool sse41 = false, avx2 = false, avx512 = false;  // avx512: F, BW, VL, VBMI, VBMI2
};

// Register state the operating system saves: bits of XCR0.
constexpr uint64_t kXmmYmmState = 0x6;    // SSE and AVX registers
constexpr uint64_t kZmmState = 0xE0;      // opmask, upper ZMM halves, ZMM16-31

inline uint64_t saved_register_state() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t(hi) << 32 | lo;
}

inline bool bit(uint32_t word, unsigned n) { return (word >> n) & 1; }

inline cpu_features probe_cpu() {
    cpu_features f;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.sse41 = bit(c, 19);
    const bool os_saves_avx = bit(c, 27) && bit(c, 28) &&
                              (saved_register_state() & kXmmYmmState) == kXmmYmmState;
    if (!os_saves_avx || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
    f.avx2 = bit(b, 5);
    const bool os_saves_zmm = (saved_register_state() & kZmmState) == kZmmState;
    f.avx512 = os_saves_zmm && bit(b, 16) && bit(b, 30) && bit(b, 31) && bit(c, 1) && bit(c, 6);
    return f;
}

}  // namespace
}  // namespace icv
