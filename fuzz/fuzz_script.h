// fuzz_script.h - the script the call-by-call harnesses play: handles of
// every conversion a module carries, two canary fills each, fed the same
// resets, flag words and calls as the reference and held against it after
// every step.
#pragma once

#include <vector>

#include "fuzz_calls.h"
#include "icv/icv_module.h"

namespace icv_fuzz {

// One conversion of a module: its call, and the handle routines it is used with.
struct conversion {
    iconv_fn iconv;
    void *(*open)(int flags, void *reserved);
    void (*close)(void *handle);
    int (*control)(void *handle, int request, void *arg);
};

// What tells one direction's script from the other's. `State` is the
// reference's handle record, with its flag word in `flags`.
template <typename State>
struct direction {
    std::vector<conversion> conversions;
    iconv_fn reference;
    State (*fresh_state)(int flags);
    void (*compare_state)(const State &module, const State &reference);
    size_t skip_after_illegal;  // bytes a caller skips past after EILSEQ
};

template <typename State>
class script {
  public:
    script(const direction<State> &d, int flags) : d_(d), reference_(d.fresh_state(flags)) {
        for (const conversion &c : d.conversions)
            for (uint8_t canary : kCanary) module_.push_back({c, canary, c.open(flags, nullptr)});
    }
    ~script() {
        for (const handle &m : module_) m.c.close(m.handle);
    }
    script(const script &) = delete;
    script &operator=(const script &) = delete;

    // Input: records of an op byte; op 0/1 reset (null inbuf / null *inbuf),
    // op 2 a new flag word (4 bytes), any other op a call taking a count
    // byte n, a 2-byte room and n input bytes. Unconsumed input is offered
    // again with the next call, as a caller does. Returns every input byte
    // the calls were given, in order.
    std::vector<uint8_t> play(input &in) {
        std::vector<uint8_t> pending, given;
        for (int calls = 0; !in.empty() && calls < 256; ++calls) {
            const uint8_t op = in.byte();
            if (op == 0 || op == 1) {
                reset(op == 0);
                pending.clear();
            } else if (op == 2) {
                set_flags(int(in.u32()));
            } else {
                const size_t n = in.byte();
                const size_t room = in.u32(2) % 1024;
                size_t taken;
                const uint8_t *bytes = in.take(n, taken);
                pending.insert(pending.end(), bytes, bytes + taken);
                given.insert(given.end(), bytes, bytes + taken);
                call(pending, room);
            }
            for (const handle &m : module_)
                d_.compare_state(*static_cast<const State *>(m.handle), reference_);
        }
        return given;
    }

  private:
    static constexpr uint8_t kCanary[2] = {0xA5, 0x5A};

    struct handle {
        conversion c;
        uint8_t canary;
        void *handle;
    };

    void reset(bool null_inbuf) {
        char *null_in = nullptr;
        size_t left = 0;
        for (const handle &m : module_)
            expect_equal("reset result",
                         (long long)(null_inbuf ? m.c.iconv(m.handle, nullptr, &left, nullptr, nullptr)
                                                : m.c.iconv(m.handle, &null_in, &left, nullptr, nullptr)),
                         0);
        d_.reference(&reference_, nullptr, &left, nullptr, nullptr);
    }

    void set_flags(int flags) {
        for (const handle &m : module_) {
            int value = flags;
            expect_equal("set flags", m.c.control(m.handle, ICV_CTL_SET_FLAGS, &value), 0);
        }
        reference_.flags = flags;
    }

    void call(std::vector<uint8_t> &pending, size_t room) {
        const observed r = one_call(d_.reference, &reference_, pending, room, kCanary[0]);
        for (const handle &m : module_) compare(one_call(m.c.iconv, m.handle, pending, room, m.canary), r);
        pending.erase(pending.begin(), pending.begin() + long(r.consumed));
        if (r.result == size_t(-1) && r.error == EILSEQ)
            pending.erase(pending.begin(),
                          pending.begin() + long(std::min(pending.size(), d_.skip_after_illegal)));
    }

    const direction<State> &d_;
    State reference_;
    std::vector<handle> module_;
};

}  // namespace icv_fuzz
