// fuzz_calls.h - one conversion call as the harnesses make it: on
// exact-size heap copies of the input and the output room (so a sanitizer
// sees any byte read or written outside them), the room filled with a
// canary, and everything a caller can see afterwards compared with the
// oracle's call.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fuzz_input.h"

namespace icv_fuzz {

struct observed {
    size_t result;
    int error;
    size_t consumed;
    size_t produced;
    std::vector<uint8_t> out;  // the whole exact-size block, canary included
};

// Runs `convert(in, &in_left, out, &room_left)` on copies of `input` and a
// room of `room` bytes; checks that no byte past the output and no byte of
// the input changed.
template <typename Convert>
observed call_on_copies(const std::vector<uint8_t> &input, size_t room, uint8_t canary,
                        Convert convert) {
    uint8_t *in_block = new uint8_t[input.size()];
    uint8_t *out_block = new uint8_t[room];
    if (!input.empty()) memcpy(in_block, input.data(), input.size());
    memset(out_block, canary, room);
    size_t in_left = input.size(), room_left = room;
    errno = 0;
    const size_t result = convert(reinterpret_cast<char *>(in_block), in_left,
                                  reinterpret_cast<char *>(out_block), room_left);
    observed o{result, result == size_t(-1) ? errno : 0, input.size() - in_left, room - room_left,
               std::vector<uint8_t>(out_block, out_block + room)};
    if (!input.empty() && memcmp(in_block, input.data(), input.size()) != 0)
        mismatch("input changed", 0, 0);
    for (size_t i = o.produced; i < room; ++i) expect_equal("byte past the output", o.out[i], canary);
    delete[] in_block;
    delete[] out_block;
    return o;
}

using iconv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);

// One call of a conversion function on `handle`: its cursors must stand
// where its counts say.
inline observed one_call(iconv_fn fn, void *handle, const std::vector<uint8_t> &pending,
                         size_t room, uint8_t canary) {
    return call_on_copies(pending, room, canary, [&](char *in, size_t &in_left, char *out,
                                                     size_t &room_left) {
        char *const in_start = in, *const out_start = out;
        const size_t in_size = in_left, room_size = room_left;
        const size_t r = fn(handle, &in, &in_left, &out, &room_left);
        expect_equal("input cursor and count", (long long)(size_t(in - in_start) + in_left),
                     (long long)in_size);
        expect_equal("output cursor and count", (long long)(size_t(out - out_start) + room_left),
                     (long long)room_size);
        return r;
    });
}

inline void compare(const observed &m, const observed &r) {
    expect_equal("result", (long long)m.result, (long long)r.result);
    if (r.result == size_t(-1)) expect_equal("errno", m.error, r.error);
    expect_equal("bytes consumed", (long long)m.consumed, (long long)r.consumed);
    expect_equal("bytes written", (long long)m.produced, (long long)r.produced);
    if (!std::equal(r.out.begin(), r.out.begin() + long(r.produced), m.out.begin()))
        mismatch("output bytes differ", 0, 0);
}

}  // namespace icv_fuzz
