// decoders.h - the UTF-8 to UCS-4 decoders the tests hold against each
// other, in a program linked with the decoding module's objects, and ways
// of driving one over a whole input: in one call, in random pieces
// (bringing the rest again after EINVAL), or as one string.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "icv/icv_module.h"
#include "kernels/decode_catalog.h"
#include "reference_decoder.h"

namespace icv_test {

using decode_fn = size_t (*)(void *, char **, size_t *, char **, size_t *);
using decodestr_fn = size_t (*)(char *, size_t *, char *, size_t *, int);

// A decoder and how its handles are made, changed and ended.
struct decoder {
    std::string name;
    decode_fn iconv;
    decodestr_fn iconvstr;
    void *(*open)(int flags, void *reserved);
    void (*close)(void *handle);
    int (*control)(void *handle, int request, void *arg);  // null for the reference
    bool runs = true;  // false for a kernel this processor cannot run
};

inline void PrintTo(const decoder &d, std::ostream *os) { *os << d.name; }

// The reference's record: zero-filled, with its flag word.
inline void *open_reference_decoder(int flags, void *) {
    auto *st = static_cast<reference_decoder_state *>(calloc(1, sizeof(reference_decoder_state)));
    st->flags = flags;
    return st;
}

// The module's entry point, then the same call on each bulk kernel it
// carries; with `all`, those this processor cannot run too (marked so, for
// a test to skip visibly).
inline std::vector<decoder> module_decoders(bool all = false) {
    std::vector<decoder> found{
        {"module", _icv_iconv, _icv_iconvstr, _icv_open_attr, _icv_close, _icv_iconvctl}};
    for (size_t i = 0; i < icv::kDecodeKernelCount; ++i) {
        const icv::decode_kernel_info &k = icv::kDecodeKernelCatalog[i];
        const bool runs = k.runs_here();
        if (runs || all)
            found.push_back({std::string("kernel_") + k.name, k.iconv, _icv_iconvstr, _icv_open_attr,
                             _icv_close, _icv_iconvctl, runs});
    }
    return found;
}

// The module's decoders and the reference: the tables hold for each.
inline std::vector<decoder> every_decoder(bool all = false) {
    std::vector<decoder> found = module_decoders(all);
    found.push_back({"reference", reference_decode, reference_decodestr, open_reference_decoder,
                     free, nullptr});
    return found;
}

struct decoded {
    bytes output;
    size_t result = 0;  // sum of the successful calls' results
    int error = 0;      // errno of the call that ended the run, 0 for success
    size_t consumed = 0;
};

// One call on input[from, to) with `room` bytes; appends what was written.
inline size_t decode_piece(decode_fn fn, void *h, const bytes &input, size_t &from, size_t to,
                           size_t room, decoded &d) {
    bytes out(room + 1);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(input.data())) + from;
    char *const start = in;
    char *op = reinterpret_cast<char *>(out.data());
    size_t in_left = to - from, room_left = room;
    errno = 0;
    const size_t result = fn(h, &in, &in_left, &op, &room_left);
    d.output.insert(d.output.end(), out.begin(), out.begin() + long(room - room_left));
    from += size_t(in - start);
    d.consumed = from;
    if (result == size_t(-1))
        d.error = errno;
    else
        d.result += result;
    return result;
}

// Room for any input: an escape of 24 bytes for every input byte.
inline size_t decoder_room(size_t input) { return input * 24 + 8; }

inline decoded decode_whole(const decoder &dec, int flags, const bytes &input) {
    void *h = dec.open(flags, nullptr);
    decoded d;
    size_t from = 0;
    decode_piece(dec.iconv, h, input, from, input.size(), decoder_room(input.size()), d);
    dec.close(h);
    return d;
}

// The input in random pieces; after EINVAL the bytes not consumed come
// again at the front of the next piece.
inline decoded decode_pieces(const decoder &dec, int flags, const bytes &input,
                             std::mt19937 &rng) {
    void *h = dec.open(flags, nullptr);
    decoded d;
    size_t from = 0;
    while (from < input.size()) {
        const size_t to = std::min(input.size(), from + 1 + rng() % 9);
        d.error = 0;
        if (decode_piece(dec.iconv, h, input, from, to, decoder_room(input.size()), d) ==
                size_t(-1) &&
            (d.error != EINVAL || to == input.size()))
            break;
    }
    dec.close(h);
    return d;
}

// The one-shot call over the whole input with ample room.
inline decoded decode_string(const decoder &dec, int flags, const bytes &input) {
    bytes in = input;
    bytes out(decoder_room(input.size()));
    size_t in_len = in.size(), out_len = out.size();
    errno = 0;
    decoded d;
    d.result = dec.iconvstr(reinterpret_cast<char *>(in.data()), &in_len,
                            reinterpret_cast<char *>(out.data()), &out_len, flags);
    if (d.result == size_t(-1)) {
        d.error = errno;
        d.result = 0;
    }
    d.output.assign(out.begin(), out.begin() + long(out.size() - out_len));
    d.consumed = input.size() - in_len;
    return d;
}

}  // namespace icv_test
