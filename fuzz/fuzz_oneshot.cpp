// fuzz_oneshot - one-shot string conversion against the reference.
// Input: a 4-byte flag word, a width byte (width = byte % 7 - 1, so -1 to 5:
// 1 to 4 are the widths of the family, the rest must be refused), a 2-byte
// output room, then the string. Width 4 also goes through _icv_iconvstr.
// Result, errno, both counts and every output byte must match.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common.h"
#include "fuzz_input.h"
#include "icv/icv_module.h"
#include "reference_iconv.h"

namespace {

using icv_fuzz::expect_equal;

struct observed {
    size_t result;
    int error;
    size_t in_len;
    size_t out_len;
    std::vector<uint8_t> out;
};

template <typename Convert>
observed run(const uint8_t *str, size_t len, size_t room, uint8_t canary, Convert convert) {
    uint8_t *in_block = new uint8_t[len];
    uint8_t *out_block = new uint8_t[room];
    if (len) memcpy(in_block, str, len);
    memset(out_block, canary, room);
    size_t in_len = len, out_len = room;
    errno = 0;
    const size_t result = convert(reinterpret_cast<char *>(in_block), &in_len,
                                  reinterpret_cast<char *>(out_block), &out_len);
    observed o{result, result == size_t(-1) ? errno : 0, in_len, out_len,
               std::vector<uint8_t>(out_block, out_block + room)};
    if (len && memcmp(in_block, str, len) != 0) icv_fuzz::mismatch("input string changed", 0, 0);
    const size_t produced = room - out_len;
    for (size_t i = produced; i < room; ++i) expect_equal("byte past the output", o.out[i], canary);
    delete[] in_block;
    delete[] out_block;
    return o;
}

void compare(const observed &m, const observed &r) {
    expect_equal("result", (long long)m.result, (long long)r.result);
    if (r.result == size_t(-1)) expect_equal("errno", m.error, r.error);
    expect_equal("input left", (long long)m.in_len, (long long)r.in_len);
    expect_equal("room left", (long long)m.out_len, (long long)r.out_len);
    if (!std::equal(r.out.begin(), r.out.end() - long(r.out_len), m.out.begin()))
        icv_fuzz::mismatch("output bytes differ", 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    icv_fuzz::input in(data, size);
    const int flags = int(in.u32());
    const int width = int(in.byte() % 7) - 1;
    const size_t room = in.u32(2) % 2048;
    size_t len;
    const uint8_t *str = in.take(in.left(), len);

    const observed r = run(str, len, room, 0xA5, [&](char *s, size_t *l, char *o, size_t *ol) {
        return reference_iconvstr(s, l, o, ol, flags, width);
    });
    compare(run(str, len, room, 0xA5, [&](char *s, size_t *l, char *o, size_t *ol) {
                return _icv_ciconvstr(s, l, o, ol, flags, width);
            }),
            r);
    compare(run(str, len, room, 0x5A, [&](char *s, size_t *l, char *o, size_t *ol) {
                return _icv_ciconvstr(s, l, o, ol, flags, width);
            }),
            r);
    if (width == 4)
        compare(run(str, len, room, 0x5A, [&](char *s, size_t *l, char *o, size_t *ol) {
                    return _icv_iconvstr(s, l, o, ol, flags);
                }),
                r);
    return 0;
}
