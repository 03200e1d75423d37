// reference_iconv.cpp - the oracle: the conversion call written out step by
// step, for clarity and never for speed. It shares no code with the module;
// the flag values are spelled out in reference_call.h and checked against
// the header.

#include "reference_iconv.h"

#include <cerrno>
#include <cstdint>

#include "reference_call.h"
#include "ucs_to_utf8.h"  // the handle record, declared by the module

namespace {

using namespace reference;

uint32_t character_at(const unsigned char *p, bool little_endian) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int index = little_endian ? 3 - i : i;
        value = value * 256 + p[index];
    }
    return value;
}

bool is_legal(uint32_t value) {
    if (value > 0x7FFFFFFF) return false;
    if (value >= 0xD800 && value <= 0xDFFF) return false;
    if (value == 0xFFFE || value == 0xFFFF) return false;
    return true;
}

size_t utf8_length(uint32_t value) {
    if (value < 0x80) return 1;
    if (value < 0x800) return 2;
    if (value < 0x10000) return 3;
    if (value < 0x200000) return 4;
    if (value < 0x4000000) return 5;
    return 6;
}

// Trailing bytes carry six bits each, most significant first; the lead byte
// carries the marker of the length and the bits that remain.
void write_utf8(uint32_t value, size_t length, unsigned char *out) {
    static const unsigned char lead_marker[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (size_t i = length - 1; i >= 1; --i) {
        out[i] = static_cast<unsigned char>(0x80 + value % 64);
        value /= 64;
    }
    out[0] = static_cast<unsigned char>(lead_marker[length] + value);
}

void skip_input(call &c, size_t n) {
    c.in += n;
    c.in_left -= n;
}

void put_byte(call &c, unsigned char byte) {
    *c.out = byte;
    c.out += 1;
    c.room -= 1;
}

// Each result below is 0 when the step succeeded, else the errno that ends
// the call.
int substitute(call &c, size_t consumed) {
    if (c.room < 3) return E2BIG;
    put_byte(c, 0xEF);
    put_byte(c, 0xBF);
    put_byte(c, 0xBD);
    skip_input(c, consumed);
    c.substitutions += 1;
    return 0;
}

int write_hex_escapes(call &c) {
    static const char digits[] = "0123456789ABCDEF";
    if (c.room < 24) return E2BIG;
    for (int i = 0; i < 4; ++i) {
        const unsigned char byte = c.in[i];
        put_byte(c, 'I');
        put_byte(c, 'L');
        put_byte(c, '-');
        put_byte(c, '-');
        put_byte(c, static_cast<unsigned char>(digits[byte / 16]));
        put_byte(c, static_cast<unsigned char>(digits[byte % 16]));
    }
    skip_input(c, 4);
    return 0;
}

int treat_illegal(call &c, int flags) {
    if (flags & kDrop) {
        skip_input(c, 4);
        return 0;
    }
    if (flags & kHexEscapes) return write_hex_escapes(c);
    if (flags & kSubstitute) return substitute(c, 4);
    return EILSEQ;
}

int treat_incomplete(call &c, int flags) {
    if (flags & kSubstitute) return substitute(c, c.in_left);
    return EINVAL;
}

int encode(call &c, uint32_t value) {
    const size_t length = utf8_length(value);
    if (c.room < length) return E2BIG;
    write_utf8(value, length, c.out);
    c.out += length;
    c.room -= length;
    skip_input(c, 4);
    return 0;
}

// Value of a hexadecimal digit character, judged on its whole value; -1
// for anything else.
int digit_value(uint32_t ch) {
    if (ch >= '0' && ch <= '9') return int(ch - '0');
    if (ch >= 'A' && ch <= 'F') return int(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f') return int(ch - 'a' + 10);
    return -1;
}

enum class escape { none, restored };

// At a legal 'I' or 'N' that the flag word asks to restore: when six whole
// characters "IL--XX" (or "NI--XX") stand at the cursor, write byte XX raw.
// Returns 0 with `outcome` set, or the errno that ends the call.
int try_restore(call &c, int flags, bool little, uint32_t first, escape &outcome) {
    outcome = escape::none;
    uint32_t second;
    if ((flags & kRestoreIL) && first == 'I')
        second = 'L';
    else if ((flags & kRestoreNI) && first == 'N')
        second = 'I';
    else
        return 0;
    if (c.in_left < 24) return 0;
    const uint32_t prefix[4] = {first, second, '-', '-'};
    for (int i = 0; i < 4; ++i)
        if (character_at(c.in + 4 * i, little) != prefix[i]) return 0;
    if (c.room == 0) return E2BIG;
    const uint32_t high_char = character_at(c.in + 16, little);
    const uint32_t low_char = character_at(c.in + 20, little);
    if (!is_legal(high_char) || !is_legal(low_char)) return 0;
    const int high = digit_value(high_char);
    const int low = digit_value(low_char);
    if (high < 0 || low < 0) return 0;
    put_byte(c, static_cast<unsigned char>(high * 16 + low));
    skip_input(c, 24);
    outcome = escape::restored;
    return 0;
}

// The first call of a stream that brings any input looks for a mark.
int examine_mark(icv_state &state, call &c, int flags) {
    if (state.bom_examined || c.in_left == 0) return 0;
    if (c.in_left < 4) return treat_incomplete(c, flags);
    const uint32_t head = character_at(c.in, false);
    if (head == 0x0000FEFF) {
        state.little_endian = 0;
        skip_input(c, 4);
    } else if (head == 0xFFFE0000) {
        state.little_endian = 1;
        skip_input(c, 4);
    }
    state.bom_examined = 1;
    return 0;
}

int convert_one(call &c, int flags, bool little) {
    if (c.in_left < 4) return treat_incomplete(c, flags);
    const uint32_t value = character_at(c.in, little);
    if (!is_legal(value)) return treat_illegal(c, flags);
    escape outcome;
    if (const int error = try_restore(c, flags, little, value, outcome)) return error;
    if (outcome == escape::restored) return 0;
    return encode(c, value);
}

}  // namespace

extern "C" size_t reference_iconv(void *handle, char **inbuf, size_t *inbytesleft,
                                  char **outbuf, size_t *outbytesleft) {
    if (handle == nullptr) {
        errno = EBADF;
        return kFailed;
    }
    icv_state &state = *static_cast<icv_state *>(handle);
    if (inbuf == nullptr || *inbuf == nullptr) {
        state.little_endian = 0;
        state.bom_examined = 0;
        return 0;
    }
    const int flags = state.flags;
    call c(inbuf, inbytesleft, outbuf, outbytesleft, false);
    int error = examine_mark(state, c, flags);
    while (error == 0 && c.in_left > 0) error = convert_one(c, flags, state.little_endian != 0);
    return c.finish(error, inbuf, inbytesleft, outbuf, outbytesleft);
}

namespace {

bool all_zero(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Bytes before the first null character that starts on a character boundary.
size_t length_before_nul(const char *s, size_t length, size_t width) {
    for (size_t offset = 0; offset + width <= length; offset += width)
        if (all_zero(s + offset, width)) return offset;
    return length;
}

}  // namespace

extern "C" size_t reference_iconvstr(char *in_str, size_t *in_len, char *out_str,
                                     size_t *out_len, int flags, int nul_width) {
    if (nul_width < 1 || nul_width > 4) {
        errno = EINVAL;
        return kFailed;
    }
    size_t length = *in_len;
    if (!(flags & kPassNul)) length = length_before_nul(in_str, length, size_t(nul_width));

    icv_state state{flags & (kPassNul | kSubstitute), 0, 0};
    const size_t requested = length;
    char *in = in_str;
    char *out = out_str;
    size_t result = reference_iconv(&state, &in, &length, &out, out_len);
    if (result != kFailed) {
        if (reference_iconv(&state, nullptr, &length, &out, out_len) == kFailed) result = kFailed;
    } else if (errno == EILSEQ) {
        reference_iconv(&state, nullptr, &length, &out, out_len);
        errno = EILSEQ;
    }
    *in_len -= requested - length;
    return result;
}
