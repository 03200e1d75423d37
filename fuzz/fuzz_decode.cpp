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
#include <cerrno>
#include <cstring>
#include <vector>

#include "decoders.h"
#include "fuzz_calls.h"
#include "reference_iconv.h"
#include "ucs_to_utf8.h"  // the record reference_iconv keeps

namespace {

using icv_fuzz::compare;
using icv_fuzz::expect_equal;
using icv_fuzz::observed;
using icv_fuzz::one_call;

constexpr uint8_t kCanary[2] = {0xA5, 0x5A};

// One handle per decoder and canary, all fed the same calls.
struct handles {
    struct module_handle {
        icv_test::decoder d;
        uint8_t canary;
        void *handle;
    };
    std::vector<module_handle> module;
    reference_decoder_state reference;

    explicit handles(int flags) : reference{flags, 0} {
        for (const icv_test::decoder &d : icv_test::module_decoders())
            for (uint8_t canary : kCanary) module.push_back({d, canary, d.open(flags, nullptr)});
    }
    ~handles() {
        for (const module_handle &m : module) m.d.close(m.handle);
    }
    void check_states() const {
        for (const module_handle &m : module) {
            const auto &st = *static_cast<const reference_decoder_state *>(m.handle);
            expect_equal("flag word", st.flags, reference.flags);
            expect_equal("stream started", st.stream_started, reference.stream_started);
        }
    }
};

void reset(handles &hs, bool null_inbuf) {
    char *null_in = nullptr;
    size_t left = 0;
    for (const handles::module_handle &m : hs.module)
        expect_equal("reset result",
                     (long long)(null_inbuf ? m.d.iconv(m.handle, nullptr, &left, nullptr, nullptr)
                                            : m.d.iconv(m.handle, &null_in, &left, nullptr, nullptr)),
                     0);
    reference_decode(&hs.reference, nullptr, &left, nullptr, nullptr);
}

void set_flags(handles &hs, int flags) {
    for (const handles::module_handle &m : hs.module) {
        int value = flags;
        expect_equal("set flags", m.d.control(m.handle, ICV_CTL_SET_FLAGS, &value), 0);
    }
    hs.reference.flags = flags;
}

// Decoded with escapes, restored from them: the same bytes.
void check_round_trip(const std::vector<uint8_t> &bytes) {
    for (const icv_test::decoder &d : icv_test::module_decoders()) {
        // The whole input in one call: a sequence cut short at its end is
        // escaped like any bad bytes.
        void *h = d.open(ICV_ILLEGAL_HEX | ICV_WHOLE_INPUT, nullptr);
        const observed ucs4 = one_call(d.iconv, h, bytes, bytes.size() * 24 + 8, kCanary[0]);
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
    handles hs(int(in.u32()));
    std::vector<uint8_t> pending, given;
    for (int calls = 0; !in.empty() && calls < 256; ++calls) {
        const uint8_t op = in.byte();
        if (op == 0 || op == 1) {
            reset(hs, op == 0);
            pending.clear();
        } else if (op == 2) {
            set_flags(hs, int(in.u32()));
        } else {
            const size_t n = in.byte();
            const size_t room = in.u32(2) % 1024;
            size_t taken;
            const uint8_t *bytes = in.take(n, taken);
            pending.insert(pending.end(), bytes, bytes + taken);
            given.insert(given.end(), bytes, bytes + taken);
            const observed r = one_call(reference_decode, &hs.reference, pending, room, kCanary[0]);
            for (const handles::module_handle &m : hs.module)
                compare(one_call(m.d.iconv, m.handle, pending, room, m.canary), r);
            pending.erase(pending.begin(), pending.begin() + long(r.consumed));
            if (r.result == size_t(-1) && r.error == EILSEQ) pending.erase(pending.begin());
        }
        hs.check_states();
    }
    check_round_trip(given);
    return 0;
}
