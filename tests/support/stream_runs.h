// stream_runs.h - drives one conversion function over a whole stream the
// way a real caller does: in one call, split into several calls (feeding
// the rest after EINVAL), or with a sequence of output rooms (resuming
// after E2BIG). Each run reports what the caller observes in total.
#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "icv/icv_module.h"

namespace icv_test {

struct run_outcome {
    bytes output;
    size_t results = 0;  // sum of the successful calls' results
    int error = 0;       // errno of the call that ended the run, 0 for success
    size_t consumed = 0;

    bool operator==(const run_outcome &o) const {
        return output == o.output && results == o.results && error == o.error &&
               consumed == o.consumed;
    }
};

inline std::ostream &operator<<(std::ostream &os, const run_outcome &r) {
    return os << "{error " << r.error << ", results " << r.results << ", consumed "
              << r.consumed << ", output " << show(r.output) << "}";
}

// Room enough for any stream: 24 bytes of escapes for every 4 input bytes.
inline size_t ample_room(size_t input) { return input * 6 + 8; }

// One call from input offset `from` to `to` with `room` bytes of output in
// an exact-size heap block; appends what was written to `r`. Returns the
// call's result and leaves `from` at the new input cursor.
inline size_t call_piece(iconv_fn fn, void *h, const bytes &data, size_t &from, size_t to,
                         size_t room, run_outcome &r) {
    std::unique_ptr<unsigned char[]> out(new unsigned char[room ? room : 1]);
    char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(data.data())) + from;
    char *const in_start = in;
    char *outp = reinterpret_cast<char *>(out.get());
    size_t in_left = to - from;
    size_t room_left = room;
    errno = 0;
    const size_t result = fn(h, &in, &in_left, &outp, &room_left);
    const size_t produced = size_t(outp - reinterpret_cast<char *>(out.get()));
    r.output.insert(r.output.end(), out.get(), out.get() + produced);
    from += size_t(in - in_start);
    r.consumed = from;
    if (result == kFail)
        r.error = errno;
    else
        r.results += result;
    return result;
}

inline void *open_handle(int flags) { return _icv_open_attr(flags, nullptr); }

// The whole stream in one call with ample room, on `h` as it stands.
inline run_outcome run_whole_on(iconv_fn fn, void *h, const bytes &data) {
    run_outcome r;
    size_t from = 0;
    call_piece(fn, h, data, from, data.size(), ample_room(data.size()), r);
    return r;
}

inline run_outcome run_whole(iconv_fn fn, int flags, const bytes &data) {
    void *h = open_handle(flags);
    run_outcome r = run_whole_on(fn, h, data);
    _icv_close(h);
    return r;
}

// The stream cut at the given offsets (ascending, repeats allowed); after
// EINVAL the unconsumed bytes are offered again with the next piece.
inline run_outcome run_split(iconv_fn fn, int flags, const bytes &data,
                             const std::vector<size_t> &cuts) {
    void *h = open_handle(flags);
    run_outcome r;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(data.size());
    for (size_t end : ends) {
        if (end < from) continue;  // a cut inside bytes already consumed
        r.error = 0;
        if (call_piece(fn, h, data, from, end, ample_room(data.size()), r) == kFail &&
            r.error != EINVAL)
            break;
    }
    _icv_close(h);
    return r;
}

// The stream with the given output rooms, one call each, resumed after
// every E2BIG; once the rooms run out, ample room. `on_e2big` is called
// with the run so far after every E2BIG.
template <typename OnE2big>
run_outcome run_rooms(iconv_fn fn, int flags, const bytes &data,
                      const std::vector<size_t> &rooms, OnE2big on_e2big) {
    void *h = open_handle(flags);
    run_outcome r;
    size_t from = 0;
    for (size_t i = 0;; ++i) {
        const size_t room = i < rooms.size() ? rooms[i] : ample_room(data.size());
        r.error = 0;
        if (call_piece(fn, h, data, from, data.size(), room, r) != kFail || r.error != E2BIG)
            break;
        on_e2big(r);
    }
    _icv_close(h);
    return r;
}

}  // namespace icv_test
