// fuzz_decode - the UTF-8 decoder's conversion call against the reference
// decoder, call by call, and the round trip of the bytes it was given.
// Input: as fuzz_iconv's: a 4-byte flag word, then records: op byte; op 0/1
// reset (null inbuf / null *inbuf), op 2 a new flag word (4 bytes), any
// other op a call taking a count byte n, a 2-byte room and n input bytes.
// Unconsumed input is offered again with the next call; after EILSEQ the
// caller skips one byte. Every decoder the module carries (its entry point
// and each bulk kernel that runs here) gets two handles that run every call
// over two canary fills; every result, errno, cursor, count, byte and
// handle state must match the reference. Then all the input bytes, decoded
// in one call with escapes (ICV_WHOLE_INPUT, so that a cut-short end is
// escaped too) and restored by the reference UCS-4 to UTF-8 converter, must
// come back exactly.

#include <algorithm>
#include <vector>

#include "decoders.h"
#include "fuzz_script.h"
#include "reference_iconv.h"
#include "ucs_to_utf8.h"  // the record reference_iconv keeps

namespace {

using icv_fuzz::expect_equal;
using icv_fuzz::observed;
using icv_fuzz::one_call;

constexpr uint8_t kCanary = 0xA5;

reference_decoder_state fresh_state(int flags) { return reference_decoder_state{flags, 0}; }

void compare_state(const reference_decoder_state &m, const reference_decoder_state &r) {
    expect_equal("flag word", m.flags, r.flags);
    expect_equal("stream started", m.stream_started, r.stream_started);
}

// Every decoder the module carries, each over its own handles.
const icv_fuzz::direction<reference_decoder_state> &decoding() {
    static const icv_fuzz::direction<reference_decoder_state> d = [] {
        icv_fuzz::direction<reference_decoder_state> e{{}, reference_decode, fresh_state,
                                                       compare_state, 1};
        for (const icv_test::decoder &m : icv_test::module_decoders())
            e.conversions.push_back({m.iconv, m.open, m.close, m.control});
        return e;
    }();
    return d;
}

// Decoded with escapes, restored from them: the same bytes.
void check_round_trip(const std::vector<uint8_t> &bytes) {
    for (const icv_test::decoder &d : icv_test::module_decoders()) {
        // The whole input in one call: a sequence cut short at its end is
        // escaped like any bad bytes.
        void *h = d.open(ICV_ILLEGAL_HEX | ICV_WHOLE_INPUT, nullptr);
        const observed ucs4 = one_call(d.iconv, h, bytes, bytes.size() * 24 + 8, kCanary);
        d.close(h);
        expect_equal("decoding with escapes", (long long)ucs4.result, 0);
        std::vector<uint8_t> back(bytes.size() + 1);
        icv_state forward{ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX, 0, 0};
        char *in = reinterpret_cast<char *>(const_cast<uint8_t *>(ucs4.out.data()));
        char *out = reinterpret_cast<char *>(back.data());
        size_t in_left = ucs4.produced, room = back.size();
        expect_equal("restoring", (long long)reference_iconv(&forward, &in, &in_left, &out, &room), 0);
        back.resize(back.size() - room);
        if (back != bytes) icv_fuzz::mismatch("the round trip changed the bytes", (long long)back.size(),
                                              (long long)bytes.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    icv_fuzz::input in(data, size);
    icv_fuzz::script<reference_decoder_state> calls(decoding(), int(in.u32()));
    check_round_trip(calls.play(in));
    return 0;
}
