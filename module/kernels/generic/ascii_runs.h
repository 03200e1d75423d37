// ascii_runs.h - a run of ASCII widened to big-endian units 32 bytes at a
// time in 256-bit registers, for the decoding kernels of AVX2 and wider.
// Every store is of whole units the run has converted.
#pragma once

#include <immintrin.h>

#include <cstddef>

#include "utf8_blocks.h"

namespace icv {
namespace {

struct ascii_run_32 {
    static constexpr size_t kStep = 32;

    static ICV_DECODE_INLINE bool has_stop(__m256i v, unsigned stops) {
        __m256i hit = _mm256_setzero_si256();
        if (stops & kStopAtI) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('I')));
        if (stops & kStopAtN) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('N')));
        return _mm256_movemask_epi8(hit) != 0;
    }

    // Bytes taken from `in`: whole steps of ASCII, none a stop, that fit.
    static ICV_DECODE_INLINE size_t run(const unsigned char *in, size_t length, unsigned char *out,
                                        size_t room, unsigned stops) {
        size_t i = 0;
        while (length - i >= kStep && room - i * kUnit >= kStep * kUnit) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
            if (_mm256_movemask_epi8(v) != 0 || (stops && has_stop(v, stops))) break;
            for (size_t q = 0; q < kStep; q += 8) {
                const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + i + q));
                const __m256i units = _mm256_slli_epi32(_mm256_cvtepu8_epi32(eight), 24);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + (i + q) * kUnit), units);
            }
            i += kStep;
        }
        return i;
    }
};

}  // namespace
}  // namespace icv
