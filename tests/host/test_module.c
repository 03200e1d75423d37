/* test_module.c - a stand-in module for the host's tests. It copies its
 * input to its output unchanged, so output shows which module ran. Built
 * with ICV_TEST_OMIT_CTL it lacks _icv_iconvctl and must be refused; with
 * ICV_TEST_UNRESOLVED it needs a symbol defined nowhere, so the loader
 * itself refuses it. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT void *_icv_open_attr(int flags, void *reserved) {
    (void)reserved;
    int *h = malloc(sizeof *h);
    if (!h) {
        errno = ENOMEM;
        return (void *)-1;
    }
    *h = flags;
    return h;
}

EXPORT void *_icv_open(void) { return _icv_open_attr(0, NULL); }

EXPORT void _icv_close(void *h) { free(h); }

EXPORT size_t _icv_iconv(void *h, char **in, size_t *inleft, char **out, size_t *outleft) {
    (void)h;
    if (!in || !*in) return 0;
    const size_t n = *inleft < *outleft ? *inleft : *outleft;
    memcpy(*out, *in, n);
    *in += n;
    *out += n;
    *inleft -= n;
    *outleft -= n;
    if (*inleft) {
        errno = E2BIG;
        return (size_t)-1;
    }
    return 0;
}

#ifndef ICV_TEST_OMIT_CTL
EXPORT int _icv_iconvctl(void *h, int request, void *arg) {
    (void)request;
    *(int *)arg = *(int *)h;
    return 0;
}
#endif

EXPORT size_t _icv_iconvstr(char *in, size_t *inlen, char *out, size_t *outlen, int flags) {
    void *h = _icv_open_attr(flags, NULL);
    if (h == (void *)-1) return (size_t)-1;
    const size_t r = _icv_iconv(h, &in, inlen, &out, outlen);
    _icv_close(h);
    return r;
}

#ifdef ICV_TEST_UNRESOLVED
extern int icv_test_absent(void);
EXPORT int icv_test_needs_absent(void) { return icv_test_absent(); }
#endif
