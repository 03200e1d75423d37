// cpu_features.h - on x86-64, which kernels this processor and its
// operating system can run, read from CPUID and XCR0 each time it is asked;
// nothing is stored. Used by the loader's choice, which runs while the
// module is being relocated (before any constructor, before the sanitizers
// are set up), so everything here is inline, touches no memory but its own
// registers and locals, and carries no sanitizer checks.
#pragma once

#include <cstdint>

#define ICV_PROBE inline __attribute__((always_inline, no_sanitize("address", "undefined")))

namespace icv {
namespace {

// Each kernel's flag stands for every instruction its compiler options
// allow: -mavx2 also allows SSE4.2, POPCNT, BMI1 and BMI2 (every processor
// with AVX2 has them), and the AVX-512 options allow all of AVX2's.
struct cpu_features {
    bool sse41, avx2, avx512;  // avx512: F, BW, VL, CD, VBMI and VBMI2
};

struct cpuid_words {
    uint32_t a, b, c, d;
};

ICV_PROBE cpuid_words cpuid(uint32_t leaf, uint32_t subleaf) {
    cpuid_words r;
    __asm__ volatile("cpuid" : "=a"(r.a), "=b"(r.b), "=c"(r.c), "=d"(r.d) : "a"(leaf), "c"(subleaf));
    return r;
}

// Register state the operating system saves: bits of XCR0.
constexpr uint64_t kXmmYmmState = 0x6;  // SSE and AVX registers
constexpr uint64_t kZmmState = 0xE0;    // opmask, upper ZMM halves, ZMM16-31

ICV_PROBE uint64_t saved_register_state() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t(hi) << 32 | lo;
}

ICV_PROBE bool bit(uint32_t word, unsigned n) { return (word >> n) & 1; }

ICV_PROBE cpu_features probe_cpu() {
    cpu_features f{false, false, false};
    const uint32_t max_leaf = cpuid(0, 0).a;
    if (max_leaf < 1) return f;
    const cpuid_words l1 = cpuid(1, 0);
    f.sse41 = bit(l1.c, 19);
    const bool xsave_enabled = bit(l1.c, 27);  // OSXSAVE: XCR0 may be read
    if (max_leaf < 7 || !xsave_enabled || !bit(l1.c, 28)) return f;
    const uint64_t saved = saved_register_state();
    if ((saved & kXmmYmmState) != kXmmYmmState) return f;
    const cpuid_words l7 = cpuid(7, 0);
    f.avx2 = bit(l7.b, 5) && bit(l1.c, 20) && bit(l1.c, 23)  // AVX2, SSE4.2, POPCNT
             && bit(l7.b, 3) && bit(l7.b, 8);               // BMI1, BMI2
    f.avx512 = f.avx2 && (saved & kZmmState) == kZmmState && bit(l7.b, 16) && bit(l7.b, 28) &&
               bit(l7.b, 30) && bit(l7.b, 31) && bit(l7.c, 1) && bit(l7.c, 6);
    return f;
}

}  // namespace
}  // namespace icv
