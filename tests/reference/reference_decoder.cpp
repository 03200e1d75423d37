// reference_decoder.cpp - the oracle of the decoding module: UTF-8 read the
// slow, obvious way. A sequence is judged by the range of values its bytes
// still leave open, never by a table of byte ranges, so that it shares
// neither code nor method with the module it checks.

#include "reference_decoder.h"

#include <cerrno>
#include <cstdint>

#include "reference_call.h"

namespace {

using namespace reference;

int leading_ones(unsigned char byte) {
    int n = 0;
    while (n < 8 && (byte & (0x80 >> n))) ++n;
    return n;
}

// Bytes in the sequence this byte opens by its form; 0 when it opens none
// (a continuation byte, FE, FF).
size_t declared_length(unsigned char lead) {
    const int ones = leading_ones(lead);
    if (ones == 0) return 1;
    if (ones == 1 || ones > 6) return 0;
    return size_t(ones);
}

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The shortest form: a value of `length` bytes needs more bits than the
// length before it holds.
uint64_t smallest_of_length(size_t length) {
    static const uint64_t smallest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    return smallest[length];
}

uint64_t largest_of_length(size_t length) {
    static const uint64_t largest[7] = {0, 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
    return largest[length];
}

// The values a `length`-byte sequence may still name once its first `k`
// bytes are known: the bits given so far followed by anything.
void open_values(const unsigned char *p, size_t k, size_t length, uint64_t &low,
                 uint64_t &high) {
    const unsigned lead_bits = length == 1 ? 7 : unsigned(7 - length);
    uint64_t v = p[0] & ((1u << lead_bits) - 1);
    for (size_t i = 1; i < k; ++i) v = v * 64 + (p[i] & 0x3F);
    const unsigned unknown_bits = unsigned(6 * (length - k));
    low = v << unknown_bits;
    high = low + ((uint64_t(1) << unknown_bits) - 1);
}

// Whether some legal value, written in its shortest form of `length` bytes,
// begins with these `k` bytes. The illegal values below 0x80000000 are two
// separate runs, the surrogates and U+FFFE..U+FFFF, so a run of values holds
// a legal one unless it lies inside one of them.
bool could_be_legal(const unsigned char *p, size_t k, size_t length) {
    uint64_t low, high;
    open_values(p, k, length, low, high);
    if (low < smallest_of_length(length)) low = smallest_of_length(length);
    if (high > largest_of_length(length)) high = largest_of_length(length);
    if (low > high) return false;
    if (low >= 0xD800 && high <= 0xDFFF) return false;
    if (low >= 0xFFFE && high <= 0xFFFF) return false;
    return true;
}

enum class kind { legal, incomplete, bad };

struct sequence {
    kind what;
    size_t length;   // legal: its bytes; bad: the maximal bad subpart; incomplete: the bytes there
    uint64_t value;  // legal only
};

// What stands at p (n > 0 bytes to the end of the call's input). A bad
// subpart is the longest start of the bytes that could still begin a legal
// sequence, or the first byte alone.
sequence scan(const unsigned char *p, size_t n) {
    const size_t length = declared_length(p[0]);
    if (length == 0 || !could_be_legal(p, 1, length)) return {kind::bad, 1, 0};
    for (size_t k = 1; k < length; ++k) {
        if (k == n) return {kind::incomplete, k, 0};
        if (!is_continuation(p[k]) || !could_be_legal(p, k + 1, length)) return {kind::bad, k, 0};
    }
    uint64_t value, same;
    open_values(p, length, length, value, same);
    return {kind::legal, length, value};
}

bool is_hex_digit(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}

// Text at p that reads as "IL--XX" or "NI--XX", or that could still become
// one because the call's input ends first.
bool opens_look_alike(const unsigned char *p, size_t n) {
    unsigned char second;
    if (p[0] == 'I')
        second = 'L';
    else if (p[0] == 'N')
        second = 'I';
    else
        return false;
    for (size_t i = 1; i < 6; ++i) {
        if (i == n) return true;
        const bool fits = i == 1 ? p[i] == second : i < 4 ? p[i] == '-' : is_hex_digit(p[i]);
        if (!fits) return false;
    }
    return true;
}

void skip_input(call &c, size_t n) {
    c.in += n;
    c.in_left -= n;
}

void put_character(call &c, uint64_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        *c.out = static_cast<unsigned char>(value >> shift);
        c.out += 1;
        c.room -= 1;
    }
}

// Each result below is 0 when the step succeeded, else the errno that ends
// the call.
int write_character(reference_decoder_state &st, call &c, uint64_t value, size_t consumed) {
    const bool mark_first = !st.stream_started && value == 0xFEFF;
    if (c.room < (mark_first ? 8u : 4u)) return E2BIG;
    if (mark_first) put_character(c, 0xFEFF);
    put_character(c, value);
    skip_input(c, consumed);
    st.stream_started = 1;
    return 0;
}

// "IL--XX" for each of the next `n` input bytes, as UCS-4 characters.
int write_escapes(reference_decoder_state &st, call &c, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    if (c.room < 24 * n) return E2BIG;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char byte = c.in[i];
        put_character(c, 'I');
        put_character(c, 'L');
        put_character(c, '-');
        put_character(c, '-');
        put_character(c, uint64_t(digits[byte / 16]));
        put_character(c, uint64_t(digits[byte % 16]));
    }
    skip_input(c, n);
    st.stream_started = 1;
    return 0;
}

int substitute(reference_decoder_state &st, call &c, size_t consumed) {
    if (c.room < 4) return E2BIG;
    put_character(c, 0xFFFD);
    skip_input(c, consumed);
    c.substitutions += 1;
    st.stream_started = 1;
    return 0;
}

int treat_bad(reference_decoder_state &st, call &c, int flags, size_t n) {
    if (flags & kDrop) {
        skip_input(c, n);
        return 0;
    }
    if (flags & kHexEscapes) return write_escapes(st, c, n);
    if (flags & kSubstitute) return substitute(st, c, n);
    return EILSEQ;
}

int convert_one(reference_decoder_state &st, call &c, int flags) {
    const bool escaping = (flags & kHexEscapes) && !(flags & kDrop);
    if (escaping && opens_look_alike(c.in, c.in_left)) return write_escapes(st, c, 1);
    const sequence s = scan(c.in, c.in_left);
    switch (s.what) {
    case kind::legal: return write_character(st, c, s.value, s.length);
    case kind::incomplete: return c.whole_input ? treat_bad(st, c, flags, s.length) : EINVAL;
    case kind::bad: return treat_bad(st, c, flags, s.length);
    }
    return EINVAL;
}

size_t decode_run(reference_decoder_state &st, char **inbuf, size_t *inbytesleft,
                  char **outbuf, size_t *outbytesleft, bool whole_input) {
    const int flags = st.flags;
    call c(inbuf, inbytesleft, outbuf, outbytesleft, whole_input || (flags & kWholeInput) != 0);
    int error = 0;
    while (error == 0 && c.in_left > 0) error = convert_one(st, c, flags);
    return c.finish(error, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace

extern "C" size_t reference_decode(void *handle, char **inbuf, size_t *inbytesleft,
                                   char **outbuf, size_t *outbytesleft) {
    if (handle == nullptr) {
        errno = EBADF;
        return kFailed;
    }
    reference_decoder_state &st = *static_cast<reference_decoder_state *>(handle);
    if (inbuf == nullptr || *inbuf == nullptr) {
        st.stream_started = 0;
        return 0;
    }
    return decode_run(st, inbuf, inbytesleft, outbuf, outbytesleft, false);
}

extern "C" size_t reference_decodestr(char *in_str, size_t *in_len, char *out_str,
                                      size_t *out_len, int flags) {
    size_t length = *in_len;
    if (!(flags & kPassNul))
        for (size_t i = 0; i < length; ++i)
            if (in_str[i] == 0) {
                length = i;
                break;
            }
    reference_decoder_state st{flags & (kPassNul | kSubstitute), 0};
    const size_t requested = length;
    char *in = in_str;
    char *out = out_str;
    const size_t result = decode_run(st, &in, &length, &out, out_len, true);
    *in_len -= requested - length;
    return result;
}
