// kernel_harness.h - runs the conversion call on a chosen bulk kernel, or on
// none at all (the conversion loop alone, the oracle), and records what a
// caller sees: result, errno, bytes, cursors, and bytes past the cursor.
#pragma once

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "implementations.h"
#include "icv/icv_module.h"
#include "kernels/bulk.h"
#include "kernels/catalog.h"

namespace icv_test {

// A kernel that converts nothing: every character goes to the loop.
inline icv::bulk_progress no_kernel(const unsigned char *, size_t, unsigned char *, size_t,
                                    bool, unsigned) {
    return {0, 0};
}

// The conversion call with the loop alone: the oracle.
inline size_t loop_only(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                        size_t *outbytesleft) {
    return icv::iconv_with_kernel(no_kernel, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

struct observed {
    size_t result;
    int error;
    bytes written;
    size_t consumed;
    size_t room_left;
    bool tail_untouched;

    bool operator==(const observed &o) const {
        return result == o.result && error == o.error && written == o.written &&
               consumed == o.consumed && room_left == o.room_left &&
               tail_untouched == o.tail_untouched;
    }
};

inline std::string describe(const observed &o) {
    return "result " + std::to_string(long(o.result)) + " errno " + std::to_string(o.error) +
           " consumed " + std::to_string(o.consumed) + " room left " +
           std::to_string(o.room_left) + (o.tail_untouched ? "" : " TAIL WRITTEN") +
           " out [" + show(o.written) + "]";
}

// One call on an existing handle, with input and output in heap blocks of
// exactly their size and the room filled with a canary.
inline observed call_on(icv::iconv_entry iconv, void *handle, const bytes &input, size_t room) {
    constexpr unsigned char kCanary = 0x5A;
    std::unique_ptr<unsigned char[]> in(new unsigned char[input.size() + 1]);
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);  // exact: ASan sees overruns
    if (!input.empty()) memcpy(in.get(), input.data(), input.size());
    memset(out.get(), kCanary, room);
    char *ip = reinterpret_cast<char *>(in.get());
    char *op = reinterpret_cast<char *>(out.get());
    size_t in_left = input.size(), room_left = room;
    errno = 0;
    const size_t r = iconv(handle, &ip, &in_left, &op, &room_left);
    observed o{r, r == size_t(-1) ? errno : 0, {}, input.size() - in_left, room_left, true};
    const size_t produced = size_t(op - reinterpret_cast<char *>(out.get()));
    o.written.assign(out.get(), out.get() + produced);
    for (size_t i = produced; i < room; ++i) o.tail_untouched &= out[i] == kCanary;
    return o;
}

inline observed call_fresh(icv::iconv_entry iconv, int flags, const bytes &input, size_t room) {
    void *h = _icv_open_attr(flags, nullptr);
    const observed o = call_on(iconv, h, input, room);
    _icv_close(h);
    return o;
}

// The kernels this processor runs, narrowest first.
inline std::vector<icv::kernel_info> runnable_kernels() {
    std::vector<icv::kernel_info> v;
    for (size_t i = 0; i < icv::kKernelCount; ++i)
        if (icv::kKernelCatalog[i].runs_here()) v.push_back(icv::kKernelCatalog[i]);
    return v;
}

inline bytes units(const std::vector<uint32_t> &values, bool little) {
    bytes b;
    for (uint32_t v : values) append_unit(b, v, little);
    return b;
}

}  // namespace icv_test
