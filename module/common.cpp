// common.cpp - the services every module of the family links: control
// requests over a bare flag word, restore of "IL--XX" / "NI--XX" escapes
// from byte-wide or UCS input, one-shot string conversion, and open/close,
// which need nothing of a module but its _icv_open_attr and _icv_iconv.

#include "common.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "escape_syntax.h"
#include "one_shot.h"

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

// A handle record as _icv_open_attr hands it out: zero-filled, the flag
// word first.
void init_handle(void *record, size_t record_size, int flags) {
    memset(record, 0, record_size);
    *static_cast<int32_t *>(record) = flags;
}

// A whole stream of any module of the family on a record kept on the
// stack, through its _icv_iconv, ended by a reset as a caller would end
// it: after EILSEQ too, whose errno stands.
size_t convert_on_stack_record(char *in, size_t *left, char *out, size_t *room, int flags) {
    alignas(16) unsigned char handle[ICV_HANDLE_RECORD_MAX];
    init_handle(handle, sizeof handle, flags);
    size_t result = _icv_iconv(handle, &in, left, &out, room);
    if (result != size_t(-1)) {
        if (_icv_iconv(handle, nullptr, left, &out, room) == size_t(-1)) result = size_t(-1);
    } else if (errno == EILSEQ) {
        _icv_iconv(handle, nullptr, left, &out, room);
        errno = EILSEQ;
    }
    return result;
}

// The one-shot conversion of a string for each width of its null
// character, indexed by the width.
template <size_t kWidth>
size_t convert_string_of_width(char *in_str, size_t *in_len, char *out_str, size_t *out_len,
                               int flags) {
    return icv::convert_string<kWidth, convert_on_stack_record>(in_str, in_len, out_str, out_len,
                                                                flags);
}
using string_call = size_t (*)(char *in_str, size_t *in_len, char *out_str, size_t *out_len,
                               int flags);
constexpr string_call kStringCalls[] = {nullptr, convert_string_of_width<1>,
                                        convert_string_of_width<2>, convert_string_of_width<3>,
                                        convert_string_of_width<4>};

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
    return kStringCalls[nul_width](in_str, in_len, out_str, out_len, flags);
}

}  // extern "C"
