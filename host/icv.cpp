// icv.cpp - the public C interface of the host library.
// A conversion is the module that serves its pair, the module's own handle,
// which stays opaque here, and the shapes of its two encodings; every
// conversion call passes straight through.

#include "icv/icv.h"

#include <errno.h>
#include <stdlib.h>

#include "encoding_shapes.h"
#include "module_names.h"
#include "module_search.h"

struct icv_conversion {
    const module_entry_points *module;
    void *handle;
    const encoding_shape *source;
    const encoding_shape *target;
};

namespace {

const icv_t kFailed = reinterpret_cast<icv_t>(-1);
void *const kModuleFailed = reinterpret_cast<void *>(-1);

bool is_open(icv_t cd) { return cd && cd != kFailed; }

// Opens a module handle with `open_handle` and wraps it; errno on failure
// is the module's or the lookup's.
template <class OpenHandle>
icv_t open_with(const char *tocode, const char *fromcode, OpenHandle open_handle) {
    const module_entry_points *module = icv_module_for(tocode, fromcode);
    if (!module) return kFailed;
    auto *cd = static_cast<icv_conversion *>(calloc(1, sizeof(icv_conversion)));
    if (!cd) {
        errno = ENOMEM;
        return kFailed;
    }
    char from[ICV_NAME_MAX + 1] = "";
    char to[ICV_NAME_MAX + 1] = "";
    icv_canonical_name(fromcode, from);  // the search has accepted both names
    icv_canonical_name(tocode, to);
    cd->module = module;
    cd->source = icv_encoding_shape(from);
    cd->target = icv_encoding_shape(to);
    cd->handle = open_handle(module);
    if (cd->handle == kModuleFailed || !cd->handle) {
        if (!cd->handle) errno = ENOMEM;  // a module breaking its contract
        free(cd);
        return kFailed;
    }
    return cd;
}

}  // namespace

extern "C" {

icv_t icv_open(const char *tocode, const char *fromcode) {
    return open_with(tocode, fromcode,
                     [](const module_entry_points *m) { return m->open(); });
}

icv_t icv_open_attr(const char *tocode, const char *fromcode, int flags) {
    return open_with(tocode, fromcode, [flags](const module_entry_points *m) {
        return m->open_attr(flags, nullptr);
    });
}

size_t icv_iconv(icv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft) {
    if (!is_open(cd)) {
        errno = EBADF;
        return size_t(-1);
    }
    return cd->module->iconv(cd->handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

int icv_ctl(icv_t cd, int request, void *arg) {
    if (!is_open(cd)) {
        errno = EBADF;
        return -1;
    }
    return cd->module->ctl(cd->handle, request, arg);
}

int icv_close(icv_t cd) {
    if (!is_open(cd)) {
        errno = EBADF;
        return -1;
    }
    cd->module->close(cd->handle);
    free(cd);
    return 0;
}

size_t icv_iconvstr(const char *tocode, const char *fromcode, char *in, size_t *inlen,
                    char *out, size_t *outlen, int flags) {
    const module_entry_points *module = icv_module_for(tocode, fromcode);
    if (!module) return size_t(-1);
    return module->iconvstr(in, inlen, out, outlen, flags);
}

size_t icv_ready_length(icv_t cd, const char *buf, size_t length) {
    if (!is_open(cd)) {
        errno = EBADF;
        return size_t(-1);
    }
    // A flag word that cannot be read counts as restoring every escape:
    // holding back too much only makes a piece wait for the next.
    int flags = 0;
    if (cd->module->ctl(cd->handle, ICV_CTL_GET_FLAGS, &flags) != 0) flags = ~0;
    return icv_ready_bytes(cd->source, flags, reinterpret_cast<const unsigned char *>(buf), length);
}

size_t icv_output_bound(icv_t cd, size_t length) {
    if (!is_open(cd)) {
        errno = EBADF;
        return size_t(-1);
    }
    return icv_most_output(cd->target, length);
}

const char *icv_last_error(void) { return icv_module_refusal(); }

}  // extern "C"
