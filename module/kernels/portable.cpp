// portable.cpp - the bulk kernel for any processor: plain C++, four
// characters a step with a shortcut for a group that is all ASCII, and the
// character-at-a-time road for the rest.

#include "generic/plain_chars.h"

namespace icv {

bulk_progress bulk_portable(const unsigned char *in, size_t units, unsigned char *out,
                            size_t room, bool little, unsigned stops) {
    constexpr size_t kGroup = 4;
    const stop_values s = stop_values_of(stops);
    size_t i = 0, written = 0;
    while (units - i >= kGroup && room - written >= kGroup) {
        uint32_t v[kGroup];
        uint32_t any = 0;
        bool stop = false;
        for (size_t k = 0; k < kGroup; ++k) {
            v[k] = load_unit(in + (i + k) * kUnit, little);
            any |= v[k];
            stop |= is_stop_candidate(v[k], s);
        }
        if (any > kLargestOfLength[1] || stop) {
            const bulk_progress p = convert_plain_chars(in + i * kUnit, kGroup, out + written,
                                                        room - written, little, stops);
            i += p.units;
            written += p.bytes;
            if (p.units < kGroup) return {i, written};
            continue;
        }
        for (size_t k = 0; k < kGroup; ++k) out[written + k] = static_cast<unsigned char>(v[k]);
        i += kGroup;
        written += kGroup;
    }
    const bulk_progress tail = convert_plain_chars(in + i * kUnit, units - i, out + written,
                                                   room - written, little, stops);
    return {i + tail.units, written + tail.bytes};
}

}  // namespace icv
