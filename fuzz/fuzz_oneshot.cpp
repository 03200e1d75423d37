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
#include "fuzz_calls.h"
#include "icv/icv_module.h"
#include "reference_iconv.h"

using icv_fuzz::compare;
using icv_fuzz::observed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    icv_fuzz::input in(data, size);
    const int flags = int(in.u32());
    const int width = int(in.byte() % 7) - 1;
    const size_t room = in.u32(2) % 2048;
    size_t len;
    const uint8_t *str = in.take(in.left(), len);
    const std::vector<uint8_t> string(str, str + len);

    const auto run = [&](uint8_t canary, auto convert) {
        return icv_fuzz::call_on_copies(string, room, canary,
                                        [&](char *s, size_t &l, char *o, size_t &ol) {
                                            return convert(s, &l, o, &ol);
                                        });
    };
    const observed r = run(0xA5, [&](char *s, size_t *l, char *o, size_t *ol) {
        return reference_iconvstr(s, l, o, ol, flags, width);
    });
    for (uint8_t canary : {0xA5, 0x5A})
        compare(run(canary, [&](char *s, size_t *l, char *o, size_t *ol) {
                    return _icv_ciconvstr(s, l, o, ol, flags, width);
                }),
                r);
    if (width == 4)
        compare(run(0x5A, [&](char *s, size_t *l, char *o, size_t *ol) {
                    return _icv_iconvstr(s, l, o, ol, flags);
                }),
                r);
    return 0;
}
