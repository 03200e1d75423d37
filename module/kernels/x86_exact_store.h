// x86_exact_store.h - the exact store of a 128-bit register that the SSE4.1
// and AVX2 kernels end a run with: its first n bytes, by two overlapping
// stores of 8 or 4 bytes, nothing past them written. Internal to each
// kernel, which is compiled for its own instruction set.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "generic/compact_table.h"

namespace icv {
namespace {

// The first n bytes of x at dst, n from 4 to 16.
inline void store_exact_128(__m128i x, size_t n, unsigned char *dst) {
    const size_t piece = n >= 8 ? 8 : 4;
    const auto *from = reinterpret_cast<const __m128i *>(kBytesFrom + n - piece);
    const __m128i last = _mm_shuffle_epi8(x, _mm_loadu_si128(from));
    if (piece == 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), x);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + n - 8), last);
    } else {
        const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
        const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(last));
        memcpy(dst, &first, 4);
        memcpy(dst + n - 4, &tail, 4);
    }
}

}  // namespace
}  // namespace icv
