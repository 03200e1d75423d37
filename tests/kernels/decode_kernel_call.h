// decode_kernel_call.h - one direct call of a decoding kernel on exact
// allocations, checked against the plain reference decoder, and the walks
// over text that the kernel tables share: what a kernel must take and
// write, text built around a case, and every mix of sequence lengths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "kernels/decode_catalog.h"
#include "reference_decoder.h"

namespace icv_test {

struct kernel_want {
    size_t read, written;
    bytes output;
};

// What a kernel must do: the reference decoder with no flags, up to the
// first stop byte ('I' and 'N' stand only for themselves in UTF-8), on a
// stream that has started (so no mark is written).
inline kernel_want kernel_expected(const bytes &in, size_t room, unsigned stops) {
    size_t usable = in.size();
    for (size_t k = 0; k < in.size(); ++k)
        if (((stops & icv::kStopAtI) && in[k] == 'I') || ((stops & icv::kStopAtN) && in[k] == 'N')) {
            usable = k;
            break;
        }
    reference_decoder_state st{0, 1};
    bytes copy(in.begin(), in.begin() + long(usable)), out(room + 1);
    char *ip = reinterpret_cast<char *>(copy.data()), *op = reinterpret_cast<char *>(out.data());
    size_t left = usable, out_left = room;
    reference_decode(&st, &ip, &left, &op, &out_left);
    const size_t written = room - out_left;
    return {usable - left, written, bytes(out.begin(), out.begin() + long(written))};
}

// `fill` repeated to at least `before` bytes (whole units), `x`, then
// `fill` to `total` bytes or more.
inline bytes with_at(const bytes &fill, size_t before, const bytes &x, size_t total) {
    bytes b;
    while (b.size() < before) b.insert(b.end(), fill.begin(), fill.end());
    b.insert(b.end(), x.begin(), x.end());
    while (b.size() < total) b.insert(b.end(), fill.begin(), fill.end());
    return b;
}

inline std::vector<const icv::decode_kernel_info *> every_decoding_kernel() {
    std::vector<const icv::decode_kernel_info *> all;
    for (size_t i = 0; i < icv::kDecodeKernelCount; ++i) all.push_back(&icv::kDecodeKernelCatalog[i]);
    return all;
}

// A table of direct calls of each kernel; kernels this processor does not
// run are skipped.
struct DecodeKernelCall : ::testing::TestWithParam<const icv::decode_kernel_info *> {
    void SetUp() override {
        if (!GetParam()->runs_here()) GTEST_SKIP() << GetParam()->name << " does not run on this processor";
    }

    // One direct call on exact allocations; the kernel must match the
    // reference and write nothing past its output.
    void check(const bytes &in, size_t room, unsigned stops, const std::string &what) {
        const kernel_want w = kernel_expected(in, room, stops);
        std::unique_ptr<unsigned char[]> input(new unsigned char[in.size() + 1]);
        std::copy(in.begin(), in.end(), input.get());
        constexpr size_t kCanary = 64;
        std::unique_ptr<unsigned char[]> out(new unsigned char[room + kCanary]);
        memset(out.get(), 0xA5, room + kCanary);
        const icv::decode_progress p = GetParam()->fn(input.get(), in.size(), out.get(), room, stops);
        ASSERT_EQ(p.read, w.read) << what;
        ASSERT_EQ(p.written, w.written) << what;
        ASSERT_TRUE(std::equal(w.output.begin(), w.output.end(), out.get())) << what;
        for (size_t k = p.written; k < room + kCanary; ++k)
            ASSERT_EQ(out[k], 0xA5) << what << ": byte " << k << " past the output was written";
    }

    // Every mix of `slots` sequences drawn from `lengths`, closed by
    // `closing`, as a repeating unit behind each of `phases` runs of ASCII
    // (none to phases - 1 bytes), to `total(phase)` bytes or more.
    template <class Total>
    void check_every_mix(const std::vector<bytes> &lengths, unsigned slots, const bytes &closing, size_t phases,
                         Total total) {
        const unsigned n = unsigned(lengths.size());
        unsigned mixes = 1;
        for (unsigned k = 0; k < slots; ++k) mixes *= n;
        for (unsigned mix = 0; mix < mixes; ++mix) {
            bytes unit;
            for (unsigned k = 0, m = mix; k < slots; ++k, m /= n)
                unit.insert(unit.end(), lengths[m % n].begin(), lengths[m % n].end());
            unit.insert(unit.end(), closing.begin(), closing.end());
            for (size_t phase = 0; phase < phases; ++phase) {
                const bytes in = with_at(unit, 0, bytes(phase, 0x61), total(phase));
                check(in, 4 * in.size(), 0, "mix " + std::to_string(mix) + ", phase " + std::to_string(phase));
                if (HasFatalFailure()) return;
            }
        }
    }
};

}  // namespace icv_test
