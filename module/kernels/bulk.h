// bulk.h - the bulk kernels that convert the plain stretches of a UCS-4
// stream in front of the conversion loop, and how one is chosen.
// A kernel converts characters from the start of its input while each is
// legal, is no escape lead it was told to stop at, and fits the room; it
// stops at the first that is not and reports how far it got. It never
// decides an error: the conversion loop takes the character it stopped at.
// Kernels know nothing of the loop; the loop includes this.
#pragma once

#include <cstddef>

// Which kernels a build carries follows the target the compiler builds for:
// the x86 kernels on x86-64, NEON on little-endian aarch64, the portable
// kernel everywhere. module/CMakeLists.txt reads these same two macros to
// pick the kernel sources, so the build and the code cannot disagree.
#if defined(__x86_64__)
#define ICV_KERNELS_X86 1
#else
#define ICV_KERNELS_X86 0
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__AARCH64EL__)
#define ICV_KERNELS_NEON 1
#else
#define ICV_KERNELS_NEON 0
#endif

namespace icv {

// Restore candidates a kernel must leave to the conversion loop: the lead
// characters of the "IL--XX" and "NI--XX" escapes (escape_syntax.h); and the
// null character, which ends a one-shot string, given alone (a one-shot
// string restores no escape).
enum : unsigned { kStopAtI = 1u, kStopAtN = 2u, kStopAtNul = 4u };

struct bulk_progress {
    size_t units;  // whole 4-byte characters converted
    size_t bytes;  // UTF-8 bytes written, all at the start of the room
};

// `units` whole characters at `in` in the given byte order, `room` bytes at
// `out`. Writes no byte past out + bytes, not even as scratch.
using bulk_fn = bulk_progress (*)(const unsigned char *in, size_t units,
                                  unsigned char *out, size_t room,
                                  bool little_endian, unsigned stops);

bulk_progress bulk_portable(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned);

#if ICV_KERNELS_X86
bulk_progress bulk_sse41(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned);
bulk_progress bulk_avx2(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned);
bulk_progress bulk_avx512(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned);

// The best kernel this processor runs, bound once by the dynamic loader
// (an indirect function, select.cpp).
bulk_progress bulk_best(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned);
#elif ICV_KERNELS_NEON
bulk_progress bulk_neon(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned);

// Every ARMv8-A processor has NEON, so there is nothing to choose: the
// calls are bound to it when the module is linked.
inline constexpr bulk_fn bulk_best = bulk_neon;
#else
inline constexpr bulk_fn bulk_best = bulk_portable;
#endif

}  // namespace icv
