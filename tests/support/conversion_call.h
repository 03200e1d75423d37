// conversion_call.h - one call of a conversion function on exact-size
// buffers, with everything the caller can observe afterwards: result,
// errno, the bytes written, and where both cursors and counts stand.
#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>

#include "bytes.h"
#include "icv/icv_module.h"

namespace icv_test {

constexpr size_t kFail = static_cast<size_t>(-1);

struct call_outcome {
    size_t result;
    int error;          // errno after the call, 0 when the call succeeded
    bytes written;      // bytes from the output start to the returned cursor
    size_t consumed;    // bytes the input cursor moved
    size_t in_left;     // *inbytesleft afterwards
    size_t room_left;   // *outbytesleft afterwards
    bool counts_agree;  // cursors and counts describe the same positions
    bool tail_untouched;  // no byte past the returned output cursor changed
};

inline bool operator==(const call_outcome &a, const call_outcome &b) {
    return a.result == b.result && a.error == b.error && a.written == b.written &&
           a.consumed == b.consumed && a.in_left == b.in_left && a.room_left == b.room_left &&
           a.counts_agree == b.counts_agree && a.tail_untouched == b.tail_untouched;
}

inline std::string describe(const call_outcome &o) {
    return "result " + std::to_string(long(o.result)) + " errno " + std::to_string(o.error) +
           " consumed " + std::to_string(o.consumed) + " room left " +
           std::to_string(o.room_left) + (o.counts_agree ? "" : " COUNTS DISAGREE") +
           (o.tail_untouched ? "" : " TAIL WRITTEN") + " out [" + show(o.written) + "]";
}

constexpr unsigned char kCanary = 0xA5;

using iconv_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);

// Runs one call with `room` bytes of output in a heap block of exactly that
// size, so any write past it is caught by AddressSanitizer.
inline call_outcome convert_once(void *handle, const bytes &input, size_t room,
                                 iconv_fn fn = _icv_iconv) {
    std::unique_ptr<unsigned char[]> in_copy(new unsigned char[input.size() + 1]);
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    for (size_t i = 0; i < input.size(); ++i) in_copy[i] = input[i];
    for (size_t i = 0; i < room; ++i) out[i] = kCanary;
    char *in = reinterpret_cast<char *>(in_copy.get());
    char *outp = reinterpret_cast<char *>(out.get());
    size_t in_left = input.size();
    size_t room_left = room;
    errno = 0;
    const size_t result = fn(handle, &in, &in_left, &outp, &room_left);
    const int error = result == kFail ? errno : 0;
    const size_t consumed = size_t(in - reinterpret_cast<char *>(in_copy.get()));
    const size_t produced = size_t(outp - reinterpret_cast<char *>(out.get()));
    bool tail_untouched = true;
    for (size_t i = produced; i < room; ++i) tail_untouched &= out[i] == kCanary;
    return {result,   error,     bytes(out.get(), out.get() + produced),
            consumed, in_left,   room_left,
            consumed + in_left == input.size() && produced + room_left == room,
            tail_untouched};
}

// Opens a handle, runs one call, closes it.
inline call_outcome convert_fresh(int flags, const bytes &input, size_t room,
                                  iconv_fn fn = _icv_iconv) {
    void *h = _icv_open_attr(flags, nullptr);
    call_outcome o = convert_once(h, input, room, fn);
    _icv_close(h);
    return o;
}

}  // namespace icv_test
