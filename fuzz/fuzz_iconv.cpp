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
#include <cerrno>
#include <cstring>
#include <vector>

#include "fuzz_calls.h"
#include "icv/icv_module.h"
#include "implementations.h"
#include "reference_iconv.h"
#include "ucs_to_utf8.h"

namespace {

using icv_fuzz::compare;
using icv_fuzz::expect_equal;
using icv_fuzz::observed;
using icv_fuzz::one_call;

constexpr uint8_t kCanary[2] = {0xA5, 0x5A};

void compare_state(const icv_state &m, const icv_state &r) {
    expect_equal("flag word", m.flags, r.flags);
    expect_equal("mark examined", m.bom_examined, r.bom_examined);
    expect_equal("byte order", m.little_endian, r.little_endian);
}

// One handle per implementation and canary, all fed the same calls.
struct handles {
    struct module_handle {
        icv_fuzz::iconv_fn fn;
        uint8_t canary;
        void *handle;
    };
    std::vector<module_handle> module;
    icv_state reference;

    explicit handles(int flags) : reference{flags, 0, 0} {
        static const std::vector<icv_test::implementation> implementations =
            icv_test::module_implementations();
        for (const icv_test::implementation &i : implementations)
            for (uint8_t canary : kCanary)
                module.push_back({i.fn, canary, _icv_open_attr(flags, nullptr)});
    }
    ~handles() {
        for (const module_handle &m : module) _icv_close(m.handle);
    }
    void check_states() const {
        for (const module_handle &m : module)
            compare_state(*static_cast<icv_state *>(m.handle), reference);
    }
};

void reset(handles &hs, bool null_inbuf) {
    char *null_in = nullptr;
    size_t left = 0;
    for (const handles::module_handle &m : hs.module)
        expect_equal("reset result",
                     (long long)(null_inbuf ? m.fn(m.handle, nullptr, &left, nullptr, nullptr)
                                            : m.fn(m.handle, &null_in, &left, nullptr, nullptr)),
                     0);
    reference_iconv(&hs.reference, nullptr, &left, nullptr, nullptr);
}

void set_flags(handles &hs, int flags) {
    for (const handles::module_handle &m : hs.module) {
        int value = flags;
        expect_equal("set flags", _icv_iconvctl(m.handle, ICV_CTL_SET_FLAGS, &value), 0);
    }
    hs.reference.flags = flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    icv_fuzz::input in(data, size);
    handles hs(int(in.u32()));
    std::vector<uint8_t> pending;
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
            const observed r = one_call(reference_iconv, &hs.reference, pending, room, kCanary[0]);
            for (const handles::module_handle &m : hs.module)
                compare(one_call(m.fn, m.handle, pending, room, m.canary), r);
            pending.erase(pending.begin(), pending.begin() + long(r.consumed));
            if (r.result == size_t(-1) && r.error == EILSEQ)
                pending.erase(pending.begin(), pending.begin() + long(pending.size() < 4 ? pending.size() : 4));
        }
        hs.check_states();
    }
    return 0;
}
