// icv.cpp - the public C interface of the host library.
// A conversion is the module that serves its pair plus the module's own
// handle, which stays opaque here; every call passes straight through.

#include "icv/icv.h"

#include <errno.h>
#include <stdlib.h>

#include "module_search.h"

struct icv_conversion {
    const module_entry_points *module;
    void *handle;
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
    cd->module = module;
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

const char *icv_last_error(void) { return icv_module_refusal(); }

}  // extern "C"
