/* module_cache.h - loaded modules and their resolved entry points.
 * A module is loaded once per pair and folder setting and stays loaded for
 * the life of the process; lookups are safe from any thread. */
#ifndef ICV_HOST_MODULE_CACHE_H
#define ICV_HOST_MODULE_CACHE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The six entry points every module exports. */
typedef struct icv_module {
    void *(*open)(void);
    void *(*open_attr)(int flags, void *reserved);
    size_t (*iconv)(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft);
    int (*ctl)(void *handle, int request, void *arg);
    void (*close)(void *handle);
    size_t (*iconvstr)(char *in, size_t *inlen, char *out, size_t *outlen, int flags);
} icv_module;

/* The module converting `fromcode` to `tocode`: the first module folder
 * holding the file decides. Returns NULL with errno EINVAL (refused name,
 * no such module, not loadable, an entry point missing) or ENOMEM. */
const icv_module *icv_module_for(const char *tocode, const char *fromcode);

#ifdef __cplusplus
}
#endif

#endif /* ICV_HOST_MODULE_CACHE_H */
