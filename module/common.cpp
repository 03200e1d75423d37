// common.cpp - the services every module of the family links: control
// requests over a bare flag word, restore of "IL--XX" / "NI--XX" escapes
// from byte-wide or UCS input, one-shot string conversion, and open/close,
// which need nothing of a module but its _icv_open_attr and _icv_iconv.

#include "common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "escape_syntax.h"

namespace {

using icv::hex_value_of_byte;
using icv::hex_value_of_char;
using icv::kEscapeChars;
using icv::kEscapePrefixChars;

constexpr int kDropPair = ICV_ILLEGAL_DROP | ICV_NI_DROP;

int fail(int error) {
    errno = error;
    return -1;
}

// One control request on a working copy of the flag word and the value.
// Returns 0, or the errno that refuses the request.
using request_fn = int (*)(int &word, int &value, int traits);

int get_flags(int &word, int &value, int) { value = word; return 0; }
int get_drop(int &word, int &value, int) { value = (word & kDropPair) == kDropPair; return 0; }
int get_opt_mode(int &word, int &value, int) { value = (word & ICV_OPT_MODE) != 0; return 0; }
int set_flags(int &word, int &value, int traits) {
    if ((value & ICV_OPT_MODE) && (traits & ICV_TRAIT_NO_OPT_MODE)) return ENOTSUP;
    word = value;
    return 0;
}
int set_drop(int &word, int &value, int) {
    word = value ? word | kDropPair : word & ~kDropPair;
    return 0;
}
int set_opt_mode(int &word, int &value, int traits) {
    if (traits & ICV_TRAIT_NO_OPT_MODE) return ENOTSUP;
    word = value ? word | ICV_OPT_MODE : word & ~ICV_OPT_MODE;
    return 0;
}
int trait0_clear(int &, int &value, int traits) { value = !(traits & ICV_TRAIT_BIT0); return 0; }

// Indexed by request code; code 0 is not a request.
constexpr request_fn kRequests[] = {nullptr,      get_flags, get_drop,     get_opt_mode,
                                    set_flags,    set_drop,  set_opt_mode, trait0_clear};
constexpr unsigned kRequestCount = sizeof kRequests / sizeof kRequests[0];

// The search for the null character that ends a one-shot string: a null
// character is `width` zero bytes starting on a character boundary. Each
// returns the offset of the first, or `length` when there is none.
using nul_search = size_t (*)(const char *s, size_t length);

bool is_nul_char(const char *p, size_t width) {
    unsigned char any = 0;
    for (size_t k = 0; k < width; ++k) any |= static_cast<unsigned char>(p[k]);
    return any == 0;
}

template <size_t kWidth>
size_t nul_char_by_char(const char *s, size_t length) {
    for (size_t offset = 0; offset + kWidth <= length; offset += kWidth)
        if (is_nul_char(s + offset, kWidth)) return offset;
    return length;
}

size_t nul_byte(const char *s, size_t length) {
    const void *nul = length ? memchr(s, 0, length) : nullptr;
    return nul ? size_t(static_cast<const char *>(nul) - s) : length;
}

// Widths 2 and 4 are vector lanes: 64 bytes are tested at once, with no
// exit inside, so the compiler can use whatever vectors the target has;
// the block that holds a null character is then searched character by
// character.
template <class Lane>
size_t nul_in_lanes(const char *s, size_t length) {
    typedef Lane lanes __attribute__((vector_size(16)));
    constexpr size_t kBlock = 64;
    size_t offset = 0;
    for (; offset + kBlock <= length; offset += kBlock) {
        lanes v;
        memcpy(&v, s + offset, sizeof v);
        auto zero = v == 0;
        for (size_t k = sizeof v; k < kBlock; k += sizeof v) {
            memcpy(&v, s + offset + k, sizeof v);
            zero |= v == 0;
        }
        uint64_t halves[2];
        memcpy(halves, &zero, sizeof halves);
        if (halves[0] | halves[1]) break;
    }
    return offset + nul_char_by_char<sizeof(Lane)>(s + offset, length - offset);
}

// Indexed by the width of the null character.
constexpr nul_search kNulSearch[] = {nullptr, nul_byte, nul_in_lanes<uint16_t>,
                                     nul_char_by_char<3>, nul_in_lanes<uint32_t>};

// A handle record as _icv_open_attr hands it out: zero-filled, the flag
// word first.
void init_handle(void *record, size_t record_size, int flags) {
    memset(record, 0, record_size);
    *static_cast<int32_t *>(record) = flags;
}

}  // namespace

extern "C" {

void *_icv_open(void) { return _icv_open_attr(0, nullptr); }

void *icv_new_handle(size_t record_size, int flags) {
    void *handle = malloc(record_size);
    if (!handle) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }
    init_handle(handle, record_size, flags);
    return handle;
}

int icv_handle_control(void *handle, int request, void *arg, int traits) {
    if (!handle) return fail(EBADF);
    return _icv_flag_action(static_cast<int *>(handle), request, static_cast<int *>(arg), traits);
}

void _icv_close(void *handle) {
    if (!handle) {
        errno = EBADF;
        return;
    }
    free(handle);
}

int _icv_flag_action(int *flags, int request, int *arg, int traits) {
    int word = *flags;
    int value = *arg;
    const unsigned code = static_cast<unsigned>(request);
    if (code == 0 || code >= kRequestCount) return fail(EINVAL);
    if (const int refused = kRequests[code](word, value, traits)) return fail(refused);
    *flags = word;
    *arg = value;
    return 0;
}

int _icv_restore_hex(unsigned char **in, size_t inleft, unsigned char **out, size_t outleft) {
    if (inleft < kEscapeChars) return 0;
    if (outleft == 0) return fail(E2BIG);
    const int high = hex_value_of_byte((*in)[kEscapePrefixChars]);
    const int low = hex_value_of_byte((*in)[kEscapePrefixChars + 1]);
    if (high < 0 || low < 0) return 0;
    *(*out)++ = static_cast<unsigned char>(high << 4 | low);
    *in += kEscapeChars;
    return 1;
}

int _icv_ucs_restore_hex(ucs_getc_fn getc, unsigned char **in, size_t inleft,
                         unsigned char **out, size_t outleft, int width, int byte_order) {
    const size_t w = static_cast<size_t>(width);
    if (inleft < kEscapeChars * w) return 0;
    if (outleft == 0) return fail(E2BIG);
    unsigned char *cursor = *in + kEscapePrefixChars * w;
    ptrdiff_t avail = static_cast<ptrdiff_t>(inleft - kEscapePrefixChars * w);
    int digit[2];
    for (int &d : digit) {
        uint32_t value;
        int extra;
        const int kind = getc(byte_order, &cursor, avail, &value, &extra);
        if (kind == -1) return -1;
        if (kind == -2 || extra != 0) return 0;
        d = hex_value_of_char(value);
        cursor += w;
        avail -= static_cast<ptrdiff_t>(w);
    }
    if (digit[0] < 0 || digit[1] < 0) return 0;
    *(*out)++ = static_cast<unsigned char>(digit[0] << 4 | digit[1]);
    *in = cursor;
    return 1;
}

size_t _icv_ciconvstr(char *in_str, size_t *in_len, char *out_str, size_t *out_len, int flags,
                      int nul_width) {
    if (nul_width < 1 || nul_width > 4) {
        errno = EINVAL;
        return size_t(-1);
    }
    size_t length = *in_len;
    if (!(flags & ICV_PASS_NUL)) length = kNulSearch[nul_width](in_str, length);

    alignas(16) unsigned char handle[ICV_HANDLE_RECORD_MAX];
    init_handle(handle, sizeof handle,
                (flags & (ICV_PASS_NUL | ICV_SUBST_INVALID)) | ICV_WHOLE_INPUT);

    const size_t requested = length;
    char *in = in_str;
    char *out = out_str;
    size_t result = _icv_iconv(handle, &in, &length, &out, out_len);
    if (result != size_t(-1)) {
        if (_icv_iconv(handle, nullptr, &length, &out, out_len) == size_t(-1)) result = size_t(-1);
    } else if (errno == EILSEQ) {
        _icv_iconv(handle, nullptr, &length, &out, out_len);
        errno = EILSEQ;
    }
    *in_len -= requested - length;
    return result;
}

}  // extern "C"
