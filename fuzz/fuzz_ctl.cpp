// fuzz_ctl - control requests against their table. Input: records of four
// little-endian ints: flag word, request, value, trait word. Each runs
// through _icv_flag_action with that trait word and through _icv_iconvctl
// (trait word 0) on a handle holding the flag word; result, errno, the flag
// word and the value must be what the table below says.

#include <cerrno>

#include "common.h"
#include "fuzz_input.h"
#include "icv/icv_module.h"
#include "ucs_to_utf8.h"

namespace {

using icv_fuzz::expect_equal;

constexpr int kDropPair = 0x0900;
constexpr int kOptMode = 0x4000;
constexpr int kTraitBit0 = 0x1;
constexpr int kTraitNoOptMode = 0x2;

struct expected {
    int result;
    int error;
    int flags;
    int value;
};

// The requests as a caller reads them: what each leaves in the flag word
// and the value, or which errno refuses it (then nothing changes).
expected model(int flags, int request, int value, int traits) {
    const expected refused_inval{-1, EINVAL, flags, value};
    const expected refused_notsup{-1, ENOTSUP, flags, value};
    switch (request) {
    case 1: return {0, 0, flags, flags};
    case 2: return {0, 0, flags, (flags & kDropPair) == kDropPair ? 1 : 0};
    case 3: return {0, 0, flags, (flags & kOptMode) ? 1 : 0};
    case 4:
        if ((value & kOptMode) && (traits & kTraitNoOptMode)) return refused_notsup;
        return {0, 0, value, value};
    case 5: return {0, 0, value ? flags | kDropPair : flags & ~kDropPair, value};
    case 6:
        if (traits & kTraitNoOptMode) return refused_notsup;
        return {0, 0, value ? flags | kOptMode : flags & ~kOptMode, value};
    case 7: return {0, 0, flags, (traits & kTraitBit0) ? 0 : 1};
    default: return refused_inval;
    }
}

void check(int result, int error, int flags, int value, const expected &e) {
    expect_equal("result", result, e.result);
    if (e.result != 0) expect_equal("errno", error, e.error);
    expect_equal("flag word", flags, e.flags);
    expect_equal("value", value, e.value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    icv_fuzz::input in(data, size);
    void *handle = _icv_open_attr(0, nullptr);
    do {
        const int flags = int(in.u32()), request = int(in.u32()), value = int(in.u32()),
                  traits = int(in.u32());

        int word = flags, arg = value;
        errno = 0;
        int result = _icv_flag_action(&word, request, &arg, traits);
        check(result, errno, word, arg, model(flags, request, value, traits));

        static_cast<icv_state *>(handle)->flags = flags;
        arg = value;
        errno = 0;
        result = _icv_iconvctl(handle, request, &arg);
        check(result, errno, static_cast<icv_state *>(handle)->flags, arg,
              model(flags, request, value, 0));

        arg = value;
        errno = 0;
        expect_equal("null handle result", _icv_iconvctl(nullptr, request, &arg), -1);
        expect_equal("null handle errno", errno, EBADF);
    } while (!in.empty());
    _icv_close(handle);
    return 0;
}
