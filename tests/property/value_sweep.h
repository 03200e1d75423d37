// value_sweep.h - converts buffers of chosen 32-bit values, in either byte
// order, through the module's entry point and each bulk kernel it carries,
// and through the reference, with U+FFFD substitution on (so illegal values
// convert too); a buffer that differs is narrowed to its first value.
// Shared by the sweep of every value and the sampled sweep.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "implementations.h"
#include "reference_iconv.h"

namespace icv_test {

struct converted {
    size_t result;
    int error;
    size_t in_left;
    size_t room_left;
    size_t produced;
};

inline converted convert_buffer(iconv_fn fn, void *h, const bytes &input,
                                std::vector<unsigned char> &out) {
    char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(input.data()));
    char *o = reinterpret_cast<char *>(out.data());
    size_t in_left = input.size(), room = out.size();
    fn(h, nullptr, nullptr, nullptr, nullptr);  // a new stream
    errno = 0;
    const size_t result = fn(h, &in, &in_left, &o, &room);
    return {result, result == kFail ? errno : 0, in_left, room,
            size_t(o - reinterpret_cast<char *>(out.data()))};
}

// A mark, then the values, in one byte order.
inline void fill(bytes &input, const std::vector<uint32_t> &values, bool little) {
    input.clear();
    append_unit(input, 0xFEFF, little);
    for (uint32_t v : values) append_unit(input, v, little);
}

inline bool same(const converted &m, const converted &r, const std::vector<unsigned char> &m_out,
                 const std::vector<unsigned char> &r_out) {
    return m.result == r.result && m.error == r.error && m.in_left == r.in_left &&
           m.room_left == r.room_left && m.produced == r.produced &&
           memcmp(m_out.data(), r_out.data(), m.produced) == 0;
}

// Where a sweep found the module and the reference apart: the value that
// ends the shortest part of the buffer that differs, and where it stands.
struct sweep_mismatch {
    int implementation;  // index into module_implementations(), or -1: none
    uint32_t value;
    size_t position;     // of the value in its buffer
    uint32_t first;      // the buffer's first value
    bool little;
};

// One thread's handles and buffers, for buffers of up to `most` values.
struct sweep_worker {
    const std::vector<implementation> &implementations;
    void *module_handle = _icv_open_attr(ICV_SUBST_INVALID, nullptr);
    void *reference_handle = _icv_open_attr(ICV_SUBST_INVALID, nullptr);
    bytes input;
    std::vector<unsigned char> module_out, reference_out;

    sweep_worker(const std::vector<implementation> &all, size_t most)
        : implementations(all), module_out(6 * most + 8), reference_out(6 * most + 8) {}
    ~sweep_worker() {
        _icv_close(module_handle);
        _icv_close(reference_handle);
    }
    sweep_worker(const sweep_worker &) = delete;
    sweep_worker &operator=(const sweep_worker &) = delete;

    // Index of the first implementation that differs from the reference on
    // these values, or -1: the module's entry point, and with `kernels` too
    // each bulk kernel.
    int disagreement(const std::vector<uint32_t> &values, bool little, bool kernels) {
        fill(input, values, little);
        const converted r = convert_buffer(reference_iconv, reference_handle, input, reference_out);
        const size_t checked = kernels ? implementations.size() : 1;
        for (size_t i = 0; i < checked; ++i) {
            const converted m = convert_buffer(implementations[i].fn, module_handle, input, module_out);
            if (!same(m, r, module_out, reference_out)) return int(i);
        }
        return -1;
    }

    // Narrows a buffer that differs to the shortest start of it that still
    // does, by halving; `which` is the implementation that differed.
    sweep_mismatch narrow(const std::vector<uint32_t> &values, bool little, bool kernels, int which) {
        size_t agrees = 0, differs = values.size();
        while (differs - agrees > 1) {
            const size_t mid = agrees + (differs - agrees) / 2;
            const int d = disagreement({values.begin(), values.begin() + long(mid)}, little, kernels);
            if (d >= 0) {
                differs = mid;
                which = d;
            } else {
                agrees = mid;
            }
        }
        return {which, values[differs - 1], differs - 1, values[0], little};
    }
};

inline std::string describe(const sweep_mismatch &m, const std::vector<implementation> &all) {
    if (m.implementation < 0) return "none";
    std::ostringstream s;
    s << all[size_t(m.implementation)].name << " and the reference differ at value 0x" << std::hex
      << m.value << ", " << std::dec << m.position << " values into a buffer from 0x" << std::hex
      << m.first << ", " << (m.little ? "little" : "big") << "-endian";
    return s.str();
}

}  // namespace icv_test
