// fuzz_iconv - the conversion call against the reference, call by call.
// Input: a 4-byte flag word, then records: op byte; op 0/1 reset (null
// inbuf / null *inbuf), op 2 a new flag word (4 bytes), any other op a call
// taking a count byte n, a 2-byte room and n input bytes. Unconsumed input
// is offered again with the next call, as a caller does; after EILSEQ the
// caller skips one character. Every conversion call the module carries
// (its entry point and each bulk kernel that runs here) gets two handles
// that run every call over two canary fills; every result, errno, cursor,
// count, byte and handle state must match the reference.

#include <algorithm>
#include <vector>

#include "fuzz_script.h"
#include "icv/icv_module.h"
#include "implementations.h"
#include "reference_iconv.h"
#include "ucs_to_utf8.h"

namespace {

using icv_fuzz::expect_equal;

icv_state fresh_state(int flags) { return icv_state{flags, 0, 0}; }

void compare_state(const icv_state &m, const icv_state &r) {
    expect_equal("flag word", m.flags, r.flags);
    expect_equal("mark examined", m.bom_examined, r.bom_examined);
    expect_equal("byte order", m.little_endian, r.little_endian);
}

// Every conversion call the module carries, each over the module's handles.
const icv_fuzz::direction<icv_state> &encoding() {
    static const icv_fuzz::direction<icv_state> d = [] {
        icv_fuzz::direction<icv_state> e{{}, reference_iconv, fresh_state, compare_state, 4};
        for (const icv_test::implementation &i : icv_test::module_implementations())
            e.conversions.push_back({i.fn, _icv_open_attr, _icv_close, _icv_iconvctl});
        return e;
    }();
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    icv_fuzz::input in(data, size);
    icv_fuzz::script<icv_state> calls(encoding(), int(in.u32()));
    calls.play(in);
    return 0;
}
